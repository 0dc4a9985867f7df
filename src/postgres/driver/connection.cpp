#include "postgres/driver/connection.hpp"

#include <string_view>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>

#include "postgres/driver/cancel_request.hpp"
#include "postgres/driver/host_address.hpp"
#include "postgres/driver/server_error.hpp"
#include "postgres/driver/session_setup.hpp"
#include "postgres/driver/socket_wait.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::driver {

namespace {

// Server notices (RAISE NOTICE in the user's SQL and the like) are not ours to print.
void IgnoreNotice(void*, const char*) {}

}  // namespace

struct Connection::Watch {
  asio::posix::stream_descriptor socket;
  // Gives the file number back without closing it: libpq owns the socket.
  ~Watch() {
    boost::system::error_code ignored;
    socket.cancel(ignored);
    socket.release();
  }
};

asio::awaitable<core::Result<std::unique_ptr<Connection>>> Connection::Open(const core::Context& ctx,
                                                                            const ConnectParams& params) {
  auto keywords = co_await WithHostAddresses(ctx, params.keywords);
  if (!keywords) co_return core::Fail(keywords.error());
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : *keywords) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 0: a database name is never read as a connection string.
  std::unique_ptr<Connection> conn(new Connection(PQconnectStartParams(keys.data(), values.data(), 0)));
  if (conn->conn_ == nullptr) co_return core::Fail("out of memory");
  conn->cancels_ = params.cancels;
  if (auto shaken = co_await conn->Handshake(ctx); !shaken) co_return core::Fail(shaken.error());
  PQsetNoticeProcessor(conn->conn_, IgnoreNotice, nullptr);
  if (PQsetnonblocking(conn->conn_, 1) != 0) co_return core::Fail(ConnectionMessage(conn->conn_));
  co_return conn;
}

asio::awaitable<core::Result<void>> Connection::Handshake(const core::Context& ctx) {
  if (PQstatus(conn_) == CONNECTION_BAD) co_return core::Fail(ConnectionMessage(conn_));
  auto ex = co_await asio::this_coro::executor;
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) co_return core::Fail(ConnectionMessage(conn_));
    // libpq may close its socket and open another (next address, TLS refused)
    // under the same number: watch it afresh for every step.
    int fd = PQsocket(conn_);
    if (fd < 0) co_return core::Fail(ConnectionMessage(conn_));
    std::unique_ptr<Watch> watch(new Watch{asio::posix::stream_descriptor(ex, fd)});
    auto ready =
        co_await WaitSocket(ctx, watch->socket, status == PGRES_POLLING_READING, status == PGRES_POLLING_WRITING);
    watch.reset();
    if (!ready) co_return core::Fail(ready.error());
    status = PQconnectPoll(conn_);
  }
  co_return core::Result<void>{};
}

Connection::Connection(PGconn* conn) : conn_(conn) {}

Connection::~Connection() {
  Detach();
  if (conn_ != nullptr) PQfinish(conn_);
}

void Connection::Detach() { watch_.reset(); }

bool Connection::Alive() {
  if (!Reusable() || PQconsumeInput(conn_) == 0) return false;
  // Notifications of a LISTEN that the reset ends: nobody reads them.
  while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
  if (state_ == State::kReset) {
    while (state_ == State::kReset) {
      auto next = TryNext();
      if (!next || !*next) break;
    }
    return Reusable();
  }
  return Reusable() && PQisBusy(conn_) == 0;
}

bool Connection::BeginReset() {
  if (!Reusable() || state_ != State::kIdle) return false;
  // Alone in its sync group: DISCARD ALL refuses to run inside a transaction.
  if (PQenterPipelineMode(conn_) == 0 ||
      PQsendQueryParams(conn_, "DISCARD ALL", 0, nullptr, nullptr, nullptr, nullptr, 0) == 0 ||
      PQpipelineSync(conn_) == 0 || PQflush(conn_) < 0) {
    Abandon();
    return false;
  }
  // What the socket did not take yet goes out with the next statement.
  state_ = State::kReset;
  unanswered_ = true;
  return true;
}

bool Connection::Reusable() const {
  if (broken_ || reset_refused_ || PQstatus(conn_) != CONNECTION_OK) return false;
  if (state_ == State::kReset) return !queued_behind_reset_;
  return state_ == State::kIdle && PQtransactionStatus(conn_) == PQTRANS_IDLE &&
         PQpipelineStatus(conn_) == PQ_PIPELINE_OFF;
}

// A kept connection lost before the server answered anything of the
// statement never ran it. One whose reset the server refused (it was alive)
// may have: that failure is final.
core::Result<void> Connection::Broken(std::string message) {
  Abandon();
  if (unanswered_ && !reset_refused_) return core::Fail(core::Error::Of(StaleConnection{std::move(message)}));
  return core::Fail(std::move(message));
}

void Connection::Abandon() {
  if (broken_) return;
  broken_ = true;
  if (cancels_ && PQtransactionStatus(conn_) == PQTRANS_ACTIVE) cancels_->Send(conn_);
}

asio::awaitable<core::Result<bool>> Connection::Wait(const core::Context& ctx, bool writable) {
  auto ex = co_await asio::this_coro::executor;
  if (watch_ && watch_->socket.get_executor() != ex) Detach();
  if (!watch_) watch_.reset(new Watch{asio::posix::stream_descriptor(ex, PQsocket(conn_))});
  auto ready = co_await WaitSocket(ctx, watch_->socket, true, writable);
  if (!ready) {
    if (ctx.Done()) {
      Abandon();
      co_return core::Fail(ctx.Err());
    }
    co_return core::Fail(Broken(ready.error().What()).error());
  }
  co_return *ready == Ready::kReadable;
}

namespace {

bool SendPlain(PGconn* conn, const std::string& sql) {
  return PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

core::Result<void> NoNul(const std::string& sql) {
  // libpq takes C strings: a NUL would silently cut the statement short.
  if (sql.find('\0') != std::string::npos) return core::Fail("statement contains a NUL byte");
  return {};
}

}  // namespace

// The settings and the statement share one sync group: the implicit
// transaction around it keeps the transaction-local settings for the
// statement, on whichever server session runs it, and ends them with it. A
// reset still under way goes first, in its own group.
asio::awaitable<core::Result<void>> Connection::Send(const core::Context& ctx, const std::string& sql,
                                                     const Params& params) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (auto ok = NoNul(sql); !ok) co_return ok;
  for (const auto& p : params) {
    if (p && p->find('\0') != std::string::npos) co_return core::Fail("parameter contains a NUL byte");
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  const bool behind_reset = state_ == State::kReset;
  if (!behind_reset && PQenterPipelineMode(conn_) == 0) co_return Broken(ConnectionMessage(conn_));
  if (!SendPlain(conn_, SessionSettings()) ||
      PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                        0) == 0 ||
      PQpipelineSync(conn_) == 0) {
    co_return Broken(ConnectionMessage(conn_));
  }
  queued_behind_reset_ = behind_reset;
  if (!behind_reset) state_ = State::kSettings;  // single-row mode is set once the settings' result is read
  co_return co_await SendQueued(ctx);
}

asio::awaitable<core::Result<void>> Connection::SendQueued(const core::Context& ctx) {
  while (true) {
    int rc = PQflush(conn_);
    if (rc == 0) co_return core::Result<void>{};
    if (rc < 0) co_return Broken(ConnectionMessage(conn_));
    auto readable = co_await Wait(ctx, true);
    if (!readable) co_return core::Fail(readable.error());
    if (*readable && PQconsumeInput(conn_) == 0) co_return Broken(ConnectionMessage(conn_));
  }
}

asio::awaitable<core::Result<void>> Connection::FinishReset(const core::Context& ctx) {
  if (state_ != State::kReset) co_return core::Result<void>{};
  if (auto sent = co_await SendQueued(ctx); !sent) co_return sent;
  if (auto read = co_await Drain(ctx); !read) co_return read;
  if (reset_refused_) co_return core::Fail("the server refused the session reset");
  co_return core::Result<void>{};
}

// BEGIN, the settings (local to the transaction), then the statement parsed
// as the unnamed one and described, in one trip. Nothing is run; the unnamed
// statement is not used past this sync group.
asio::awaitable<core::Result<ResultPtr>> Connection::DescribeInTransaction(const core::Context& ctx,
                                                                           const std::string& sql) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (auto ok = NoNul(sql); !ok) co_return core::Fail(ok.error());
  if (auto reset = co_await FinishReset(ctx); !reset) co_return core::Fail(reset.error());
  if (PQenterPipelineMode(conn_) == 0 || !SendPlain(conn_, "BEGIN") || !SendPlain(conn_, SessionSettings()) ||
      PQsendPrepare(conn_, "", sql.c_str(), 0, nullptr) == 0 || PQsendDescribePrepared(conn_, "") == 0 ||
      PQpipelineSync(conn_) == 0) {
    co_return core::Fail(Broken(ConnectionMessage(conn_)).error());
  }
  if (auto flushed = co_await SendQueued(ctx); !flushed) co_return core::Fail(flushed.error());
  // One result per command (BEGIN, settings, prepare, describe), then the sync point.
  std::vector<ResultPtr> outcomes;
  while (true) {
    if (PQisBusy(conn_) != 0) {
      auto readable = co_await Wait(ctx, false);
      if (!readable) co_return core::Fail(readable.error());
      if (PQconsumeInput(conn_) == 0) co_return core::Fail(Broken(ConnectionMessage(conn_)).error());
      continue;
    }
    ResultPtr r(PQgetResult(conn_));
    if (!r) {
      if (PQstatus(conn_) == CONNECTION_BAD) co_return core::Fail(Broken(ConnectionMessage(conn_)).error());
      continue;
    }
    unanswered_ = false;
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
    outcomes.push_back(std::move(r));
  }
  if (PQexitPipelineMode(conn_) == 0 || outcomes.size() != 4) {
    co_return core::Fail(Broken("unexpected answer to a describe").error());
  }
  for (auto& r : outcomes) {
    if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR) co_return core::Fail(ErrorFromResult(r.get()));
  }
  if (PQresultStatus(outcomes[3].get()) != PGRES_COMMAND_OK) {
    co_return core::Fail(Broken("unexpected answer to a describe").error());
  }
  co_return std::move(outcomes[3]);
}

asio::awaitable<core::Result<void>> Connection::Command(const core::Context& ctx, const std::string& sql) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (broken_) co_return core::Fail("the connection was given up");
  if (auto reset = co_await FinishReset(ctx); !reset) co_return reset;
  if (!SendPlain(conn_, sql)) co_return Broken(ConnectionMessage(conn_));
  if (auto sent = co_await SendQueued(ctx); !sent) co_return sent;
  std::optional<core::Error> failed;
  while (true) {
    auto next = co_await NextResult(ctx);
    if (!next) co_return core::Fail(next.error());
    if (!*next) break;
    if (PQresultStatus(next->get()) == PGRES_FATAL_ERROR && !failed) failed = ErrorFromResult(next->get());
  }
  if (failed) co_return core::Fail(*failed);
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> Connection::SendCopyOut(const core::Context& ctx, const std::string& sql) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (auto ok = NoNul(sql); !ok) co_return ok;
  if (!SendPlain(conn_, sql)) co_return Broken(ConnectionMessage(conn_));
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
    if (n < -1) return core::Fail(Broken(ConnectionMessage(conn_)).error());
    if (read == 0 && PQconsumeInput(conn_) == 0) return core::Fail(Broken(ConnectionMessage(conn_)).error());
  }
  return false;
}

// The reset's results: its command's, then its sync point. An ERROR means the
// server has no DISCARD ALL or refuses it; FATAL, that the server process is
// ending (terminated while idle).
core::Result<bool> Connection::ResetStep(ResultPtr r) {
  if (!r) {
    if (PQstatus(conn_) == CONNECTION_BAD) return core::Fail(Broken(ConnectionMessage(conn_)).error());
    return false;
  }
  if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR) {
    const char* severity = PQresultErrorField(r.get(), PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity == nullptr || std::string_view(severity) == "ERROR") {
      reset_refused_ = true;
      return false;
    }
    return core::Fail(Broken(ErrorFromResult(r.get()).What()).error());
  }
  return PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC;
}

core::Result<std::optional<ResultPtr>> Connection::TryNext() {
  while (PQisBusy(conn_) == 0) {
    ResultPtr r(PQgetResult(conn_));
    switch (state_) {
      case State::kIdle:
        return r;
      case State::kReset: {
        auto over = ResetStep(std::move(r));
        if (!over) return core::Fail(over.error());
        if (!*over) continue;
        if (std::exchange(queued_behind_reset_, false)) {
          state_ = State::kSettings;
          continue;
        }
        if (PQexitPipelineMode(conn_) == 0) return core::Fail(Broken("the session reset did not end").error());
        state_ = State::kIdle;
        return ResultPtr{};
      }
      case State::kSettings:
        if (!r) {
          if (PQstatus(conn_) == CONNECTION_BAD) return core::Fail(Broken(ConnectionMessage(conn_)).error());
          state_ = State::kStatement;
          // Rows would otherwise arrive as one result, all held in memory.
          if (PQsetSingleRowMode(conn_) == 0) return core::Fail(Broken("single-row mode refused").error());
          continue;
        }
        unanswered_ = false;
        if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR) {
          return core::Fail(Broken(ErrorFromResult(r.get()).Wrap("session settings failed").What()).error());
        }
        continue;
      case State::kStatement:
        if (r) return r;
        state_ = State::kSync;
        continue;
      case State::kSync:
        if (!r || PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn_) == 0) {
          return core::Fail(Broken("unexpected end of a pipelined statement").error());
        }
        state_ = State::kIdle;
        return ResultPtr{};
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
    if (PQconsumeInput(conn_) == 0) co_return core::Fail(Broken(ConnectionMessage(conn_)).error());
  }
}

bool Connection::DrainNow() {
  if (broken_ || PQconsumeInput(conn_) == 0) return false;
  while (true) {
    auto next = TryNext();
    if (!next || !*next) return false;
    if (!**next) return true;
  }
}

asio::awaitable<core::Result<void>> Connection::Drain(const core::Context& ctx) {
  while (true) {
    auto next = co_await NextResult(ctx);
    if (!next) co_return core::Fail(next.error());
    if (!*next) co_return core::Result<void>{};
  }
}

}  // namespace dbpg::postgres::driver
