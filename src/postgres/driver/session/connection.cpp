#include "postgres/driver/session/connection.hpp"

#include <string_view>

#include "postgres/driver/link/server_error.hpp"
#include "postgres/driver/session/read_only.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::driver::session {

namespace {

using Step = SessionState::Step;

bool SendPlain(PGconn* conn, const char* sql) {
  return PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

// FATAL or PANIC: the server process is ending (terminated, restarting).
bool ServerEnding(const PGresult* r) {
  if (PQresultStatus(r) != PGRES_FATAL_ERROR) return false;
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  return severity != nullptr && std::string_view(severity) != "ERROR";
}

core::Result<void> NoNul(const std::string& sql) {
  // libpq takes C strings: a NUL would silently cut the statement short.
  if (sql.find('\0') != std::string::npos) return core::Fail("statement contains a NUL byte");
  return {};
}

}  // namespace

asio::awaitable<core::Result<std::unique_ptr<Connection>>> Connection::Open(const core::Context& ctx,
                                                                            const link::ConnectParams& params) {
  auto link = co_await link::PgLink::Open(ctx, params);
  if (!link) co_return core::Fail(link.error());
  co_return std::unique_ptr<Connection>(new Connection(std::move(*link), params.session));
}

Connection::Connection(std::unique_ptr<link::PgLink> link, link::SessionOptions session)
    : link_(std::move(link)), conn_(link_->Raw()), settings_(link::SessionSettings(session)), session_(session) {}

Connection::~Connection() = default;

bool Connection::Alive() {
  if (!Reusable() || PQconsumeInput(conn_) == 0) return false;
  // Notifications of a LISTEN that the reset ends: nobody reads them.
  while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
  if (Resetting()) {
    while (Resetting()) {
      auto next = TryNext();
      if (!next || !*next) break;
    }
    return Reusable();
  }
  return Reusable() && PQisBusy(conn_) == 0;
}

bool Connection::BeginReset() {
  // A kept connection given back unused still has its reset under way: nothing ran since.
  if (Resetting()) return Reusable();
  if (!Reusable() || state_.Now() != Step::kIdle) return false;
  if (!callers_ran_) return true;
  callers_ran_ = false;
  // Alone in its sync group: DISCARD ALL refuses to run inside a transaction.
  // What the socket does not take at once goes out with the next statement.
  if (PQenterPipelineMode(conn_) == 0 || !SendPlain(conn_, "DISCARD ALL") || PQpipelineSync(conn_) == 0 ||
      PQflush(conn_) < 0 || !state_.ResetSent()) {
    Abandon();
    return false;
  }
  return true;
}

bool Connection::Reusable() const {
  if (!state_.Reusable() || PQstatus(conn_) != CONNECTION_OK || link_->ServerEnding()) return false;
  return Resetting() || (PQtransactionStatus(conn_) == PQTRANS_IDLE && PQpipelineStatus(conn_) == PQ_PIPELINE_OFF);
}

// Once any of a statement was written, a lost connection may have run it
// (and lost only its answer): that failure is final. Only the server saying
// it ends before anything of the statement's group was answered (results go
// out in order) shows that the statement never ran.
core::Result<void> Connection::Broken(std::string message) {
  Abandon();
  return core::Fail(std::move(message));
}

core::Result<void> Connection::NotRun(std::string message) {
  state_.Break();  // nothing of ours runs there: no cancel
  return core::Fail(core::Error::Of(StaleConnection{std::move(message)}));
}

core::Result<void> Connection::Unexpected(const char* what) {
  return Broken(std::string("unexpected answer to ") + what);
}

void Connection::Abandon() {
  if (!state_.Break()) link_->Cancel();
}

asio::awaitable<core::Result<bool>> Connection::Wait(const core::Context& ctx, bool writable) {
  auto ready = co_await link_->Wait(ctx, writable);
  if (ready) co_return *ready;
  if (ctx.Done()) {
    Abandon();
    co_return core::Fail(ctx.Err());
  }
  co_return core::Fail(Broken(ready.error().What()).error());
}

asio::awaitable<core::Result<void>> Connection::SendQueued(const core::Context& ctx) {
  auto sent = co_await link_->Flush(ctx);
  if (sent) co_return sent;
  if (ctx.Done()) {
    Abandon();
    co_return core::Fail(ctx.Err());
  }
  co_return Broken(sent.error().What());
}

// The settings and the statement share one sync group: the implicit
// transaction around it keeps the transaction-local settings for the
// statement, on whichever server session runs it, and ends them with it. A
// reset still under way goes first, in its own group, and once more at the
// head of the statement's: should the server refuse it, it skips the rest of
// that group, so the statement never runs on a session that was not reset.
// (DISCARD ALL first in a group commits at once; the settings and the
// statement then share the next transaction.)
asio::awaitable<core::Result<void>> Connection::Send(const core::Context& ctx, const std::string& sql,
                                                     const Params& params, Origin origin) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  auto values = Values(sql, params);
  if (!values) co_return core::Fail(values.error());
  if (session_.read_only) {
    if (auto refused = ReadOnlyRefusal(sql)) co_return core::Fail(std::move(*refused));
  }
  const bool gate = Resetting();
  if (PQstatus(conn_) == CONNECTION_BAD || (!gate && PQenterPipelineMode(conn_) == 0)) {
    co_return NotRun(link_->Message());
  }
  if (!state_.StatementSent()) co_return Unexpected("a statement");
  if (origin == Origin::kCaller) callers_ran_ = true;
  // Single-row mode is set once the settings' answer is read.
  if ((gate && !SendPlain(conn_, "DISCARD ALL")) || !SendPlain(conn_, settings_.c_str()) ||
      PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values->size()), nullptr, values->data(), nullptr, nullptr,
                        0) == 0 ||
      PQpipelineSync(conn_) == 0) {
    co_return Broken(link_->Message());
  }
  co_return co_await SendQueued(ctx);
}

asio::awaitable<core::Result<void>> Connection::SendAlone(const core::Context& ctx, const std::string& sql,
                                                          const Params& params) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  auto values = Values(sql, params);
  if (!values) co_return core::Fail(values.error());
  if (auto reset = co_await FinishReset(ctx); !reset) co_return reset;
  if (state_.Now() != Step::kIdle) co_return Unexpected("a statement");
  callers_ran_ = true;
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values->size()), nullptr, values->data(), nullptr, nullptr,
                        0) == 0) {
    co_return Broken(link_->Message());
  }
  if (PQsetSingleRowMode(conn_) == 0) co_return Broken("single-row mode refused");
  co_return co_await SendQueued(ctx);
}

core::Result<std::vector<const char*>> Connection::Values(const std::string& sql, const Params& params) {
  if (auto ok = NoNul(sql); !ok) return core::Fail(ok.error());
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) {
    if (p && p->find('\0') != std::string::npos) return core::Fail("parameter contains a NUL byte");
    values.push_back(p ? p->c_str() : nullptr);
  }
  return values;
}

asio::awaitable<core::Result<void>> Connection::FinishReset(const core::Context& ctx) {
  if (!Resetting()) co_return core::Result<void>{};
  if (auto sent = co_await SendQueued(ctx); !sent) co_return sent;
  if (auto read = co_await Drain(ctx); !read) co_return read;
  if (state_.Refused()) co_return core::Fail("the server refused the session reset");
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<std::vector<ResultPtr>>> Connection::ReadGroup(const core::Context& ctx) {
  std::vector<ResultPtr> outcomes;
  while (true) {
    if (PQisBusy(conn_) != 0) {
      auto readable = co_await Wait(ctx, false);
      if (!readable) co_return core::Fail(readable.error());
      if (PQconsumeInput(conn_) == 0) co_return core::Fail(Broken(link_->Message()).error());
      continue;
    }
    ResultPtr r(PQgetResult(conn_));
    if (!r) {
      if (PQstatus(conn_) == CONNECTION_BAD) co_return core::Fail(Broken(link_->Message()).error());
      continue;
    }
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) co_return outcomes;
    outcomes.push_back(std::move(r));
  }
}

// BEGIN, the settings (local to the transaction), then the statement parsed
// as the unnamed one and described, in one trip. Nothing is run; the unnamed
// statement is not used past this sync group.
asio::awaitable<core::Result<ResultPtr>> Connection::DescribeInTransaction(const core::Context& ctx,
                                                                           const std::string& sql) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (auto ok = NoNul(sql); !ok) co_return core::Fail(ok.error());
  if (auto reset = co_await FinishReset(ctx); !reset) co_return core::Fail(reset.error());
  if (!state_.DescribeSent()) co_return core::Fail(Unexpected("a describe").error());
  callers_ran_ = true;
  if (PQenterPipelineMode(conn_) == 0 || !SendPlain(conn_, "BEGIN") || !SendPlain(conn_, settings_.c_str()) ||
      PQsendPrepare(conn_, "", sql.c_str(), 0, nullptr) == 0 || PQsendDescribePrepared(conn_, "") == 0 ||
      PQpipelineSync(conn_) == 0) {
    co_return core::Fail(Broken(link_->Message()).error());
  }
  if (auto flushed = co_await SendQueued(ctx); !flushed) co_return core::Fail(flushed.error());
  // One result per command: BEGIN, settings, prepare, describe.
  auto outcomes = co_await ReadGroup(ctx);
  if (!outcomes) co_return core::Fail(outcomes.error());
  if (PQexitPipelineMode(conn_) == 0 || outcomes->size() != 4 || !state_.Described()) {
    co_return core::Fail(Unexpected("a describe").error());
  }
  for (auto& r : *outcomes) {
    if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR) co_return core::Fail(link::ErrorFromResult(r.get()));
  }
  if (PQresultStatus(outcomes->back().get()) != PGRES_COMMAND_OK)
    co_return core::Fail(Unexpected("a describe").error());
  co_return std::move(outcomes->back());
}

asio::awaitable<core::Result<void>> Connection::EndTransaction(const core::Context& ctx, bool commit) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (state_.Broken()) co_return core::Fail("the connection was given up");
  if (!state_.EndSent()) co_return Unexpected("the end of a transaction");
  if (!SendPlain(conn_, commit ? "COMMIT" : "ROLLBACK")) co_return Broken(link_->Message());
  if (auto sent = co_await SendQueued(ctx); !sent) co_return sent;
  std::optional<core::Error> failed;
  while (true) {
    auto next = co_await NextResult(ctx);
    if (!next) co_return core::Fail(next.error());
    if (!*next) break;
    if (PQresultStatus(next->get()) == PGRES_FATAL_ERROR && !failed) failed = link::ErrorFromResult(next->get());
  }
  if (failed) co_return core::Fail(*failed);
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> Connection::SendCopyOut(const core::Context& ctx, const std::string& sql) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (auto ok = NoNul(sql); !ok) co_return ok;
  if (!state_.CopySent()) co_return Unexpected("a COPY");
  if (!SendPlain(conn_, sql.c_str())) co_return Broken(link_->Message());
  co_return co_await SendQueued(ctx);
}

asio::awaitable<core::Result<Connection::CopyLine>> Connection::NextCopyLine(const core::Context& ctx) {
  while (true) {
    CopyLine line;
    auto now = CopyLineNow(line);
    if (!now) co_return core::Fail(now.error());
    if (*now) co_return line;
    auto ready = co_await Wait(ctx, false);
    if (!ready) co_return core::Fail(ready.error());
  }
}

core::Result<bool> Connection::CopyLineNow(CopyLine& line) {
  // libpq reads at most its buffer's room per call: what the socket holds
  // beyond it is taken by another read here, without a trip through the
  // event loop.
  for (int read = 0; read < 2; ++read) {
    char* data = nullptr;
    const int n = PQgetCopyData(conn_, &data, 1);
    if (n > 0) {
      line.data.reset(data);
      line.size = static_cast<std::size_t>(n);
      return true;
    }
    if (n == -1) {
      line = CopyLine{};
      return true;
    }
    if (n < -1) return core::Fail(Broken(link_->Message()).error());
    if (read == 0 && PQconsumeInput(conn_) == 0) return core::Fail(Broken(link_->Message()).error());
  }
  return false;
}

// The reset's results: its command's, then its sync point. An ERROR means the
// server has no DISCARD ALL or refuses it; FATAL, that the server process is
// ending (terminated while idle): whatever was queued behind never ran.
core::Result<bool> Connection::ResetStep(ResultPtr r) {
  if (!r) {
    if (PQstatus(conn_) == CONNECTION_BAD) return core::Fail(Broken(link_->Message()).error());
    return false;
  }
  if (ServerEnding(r.get())) return core::Fail(NotRun(link::ErrorFromResult(r.get()).What()).error());
  if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR) {
    state_.ResetRefused();
    return false;
  }
  return PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC;
}

core::Result<std::optional<ResultPtr>> Connection::TryNext() {
  while (PQisBusy(conn_) == 0) {
    ResultPtr r(PQgetResult(conn_));
    switch (state_.Now()) {
      case Step::kReset: {
        auto over = ResetStep(std::move(r));
        if (!over) return core::Fail(over.error());
        if (!*over) continue;
        state_.ResetAnswered();
        if (state_.Now() == Step::kGate) continue;  // a statement waits behind it
        if (PQexitPipelineMode(conn_) == 0) return core::Fail(Unexpected("the session reset").error());
        return ResultPtr{};
      }
      case Step::kGate:
        if (r) {
          if (ServerEnding(r.get())) return core::Fail(NotRun(link::ErrorFromResult(r.get()).What()).error());
          if (PQresultStatus(r.get()) != PGRES_FATAL_ERROR) continue;
          // Refused: the server skips the settings and the statement behind it.
          state_.ResetRefused();
          return core::Fail(NotRun("the server refused the session reset").error());
        }
        if (PQstatus(conn_) == CONNECTION_BAD) return core::Fail(Broken(link_->Message()).error());
        state_.GateAnswered();
        continue;
      case Step::kSettings:
        if (r) {
          // The server process ended (terminated while idle, say) before the
          // settings' answer, which comes first: the statement never ran.
          if (ServerEnding(r.get())) return core::Fail(NotRun(link::ErrorFromResult(r.get()).What()).error());
          if (PQresultStatus(r.get()) != PGRES_FATAL_ERROR) continue;
          return core::Fail(Broken(link::ErrorFromResult(r.get()).Wrap("session settings failed").What()).error());
        }
        if (PQstatus(conn_) == CONNECTION_BAD) return core::Fail(Broken(link_->Message()).error());
        state_.SettingsAnswered();
        // Rows would otherwise arrive as one result, all held in memory.
        if (PQsetSingleRowMode(conn_) == 0) return core::Fail(Broken("single-row mode refused").error());
        continue;
      case Step::kStatement:
        if (r) return r;
        state_.StatementEnded();
        continue;
      case Step::kSync:
        if (!r || PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn_) == 0) {
          return core::Fail(Unexpected("a pipelined statement").error());
        }
        state_.Synced();
        return ResultPtr{};
      case Step::kCopy:
        if (!r) state_.CopyEnded();
        return r;
      case Step::kEnding:
        if (!r) state_.Ended();
        return r;
      default:
        return r;
    }
  }
  return std::nullopt;
}

asio::awaitable<core::Result<ResultPtr>> Connection::NextResult(const core::Context& ctx) {
  while (true) {
    auto next = TryNext();
    if (!next) co_return core::Fail(next.error());
    if (*next) co_return std::move(**next);
    auto readable = co_await Wait(ctx, false);
    if (!readable) co_return core::Fail(readable.error());
    if (PQconsumeInput(conn_) == 0) co_return core::Fail(Broken(link_->Message()).error());
  }
}

bool Connection::DrainNow() {
  // What libpq holds already usually reaches the end: the socket is read
  // only when it does not (a read that would find nothing costs a call).
  for (bool read = false; !state_.Broken();) {
    auto next = TryNext();
    if (!next) return false;
    if (*next) {
      if (!**next) return true;
      continue;
    }
    if (read || PQconsumeInput(conn_) == 0) return false;
    read = true;
  }
  return false;
}

asio::awaitable<core::Result<void>> Connection::Drain(const core::Context& ctx) {
  while (true) {
    auto next = co_await NextResult(ctx);
    if (!next) co_return core::Fail(next.error());
    if (!*next) co_return core::Result<void>{};
  }
}

}  // namespace dbpg::postgres::driver::session
