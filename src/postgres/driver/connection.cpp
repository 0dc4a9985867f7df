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
  PQsetErrorVerbosity(conn->conn_, PQERRORS_VERBOSE);  // a refused login's SQLSTATE
  if (auto shaken = co_await conn->Handshake(ctx); !shaken) co_return core::Fail(shaken.error());
  PQsetErrorVerbosity(conn->conn_, PQERRORS_DEFAULT);
  PQsetNoticeProcessor(conn->conn_, IgnoreNotice, nullptr);
  if (PQsetnonblocking(conn->conn_, 1) != 0) co_return core::Fail(ConnectionMessage(conn->conn_));
  co_return conn;
}

asio::awaitable<core::Result<void>> Connection::Handshake(const core::Context& ctx) {
  if (PQstatus(conn_) == CONNECTION_BAD) co_return core::Fail(ConnectError(conn_));
  auto ex = co_await asio::this_coro::executor;
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) co_return core::Fail(ConnectError(conn_));
    // libpq may close its socket and open another (next address, TLS refused)
    // under the same number: watch it afresh for every step.
    int fd = PQsocket(conn_);
    if (fd < 0) co_return core::Fail(ConnectError(conn_));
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
  return Reusable() && PQisBusy(conn_) == 0;
}

void Connection::ResetSession() {
  setup_due_ = true;
  reset_due_ = true;
}

bool Connection::Reusable() const {
  return !broken_ && !reset_unsupported_ && phase_ == Phase::kIdle && PQstatus(conn_) == CONNECTION_OK &&
         PQtransactionStatus(conn_) == PQTRANS_IDLE && PQpipelineStatus(conn_) == PQ_PIPELINE_OFF;
}

// A kept connection lost before the server answered its reset never ran the
// statement behind it. One whose reset the server refused (it was alive) ran
// it: that failure is final.
core::Result<void> Connection::Broken(std::string message) {
  Abandon();
  if (reset_due_ && !setup_refused_) return core::Fail(core::Error::Of(StaleConnection{std::move(message)}));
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

// The session settings travel in the same pipeline as the first statement,
// each part closed by its own sync point so that a failing statement cannot
// roll the settings back. A reset goes first, alone: DISCARD ALL refuses to
// run behind another statement of its sync group.
bool Connection::SendSetup() {
  if (PQenterPipelineMode(conn_) == 0) return false;
  setup_syncs_ = 0;
  auto send = [this](const std::string& sql) {
    return PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
  };
  // A connection that may be kept tries the reset on its fresh session too
  // (it wipes nothing there): a server that refuses it is known before any
  // reuse, when no statement depends on it.
  in_reset_group_ = reset_due_ || std::exchange(probe_reset_, false);
  if (in_reset_group_) {
    if (!send("DISCARD ALL") || PQpipelineSync(conn_) == 0) return false;
    ++setup_syncs_;
  }
  if (!send(SessionSetup())) return false;
  ++setup_syncs_;
  return PQpipelineSync(conn_) != 0;
}

asio::awaitable<core::Result<void>> Connection::Send(const core::Context& ctx, const std::string& sql,
                                                     const Params& params) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  // libpq takes C strings: a NUL would silently cut the statement short.
  if (sql.find('\0') != std::string::npos) co_return core::Fail("statement contains a NUL byte");
  for (const auto& p : params) {
    if (p && p->find('\0') != std::string::npos) co_return core::Fail("parameter contains a NUL byte");
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  const bool setup = std::exchange(setup_due_, false);
  if (setup && !SendSetup()) co_return Broken(ConnectionMessage(conn_));
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                        0) == 0) {
    co_return Broken(ConnectionMessage(conn_));
  }
  if (setup) {
    if (PQpipelineSync(conn_) == 0) co_return Broken(ConnectionMessage(conn_));
    phase_ = Phase::kSetup;  // single-row mode is set once the set-up's results are read
  } else if (PQsetSingleRowMode(conn_) == 0) {
    co_return Broken("single-row mode refused");
  }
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

// The session settings as a round trip of their own, for the statements that
// cannot share a pipeline with them (a describe step, COPY).
asio::awaitable<core::Result<void>> Connection::EnsureSetup(const core::Context& ctx) {
  if (!std::exchange(setup_due_, false)) co_return core::Result<void>{};
  if (!SendSetup()) co_return Broken(ConnectionMessage(conn_));
  phase_ = Phase::kSetup;
  setup_alone_ = true;
  if (auto sent = co_await SendQueued(ctx); !sent) co_return sent;
  co_return co_await Drain(ctx);
}

asio::awaitable<core::Result<ResultPtr>> Connection::Describe(const core::Context& ctx, const std::string& sql) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (sql.find('\0') != std::string::npos) co_return core::Fail("statement contains a NUL byte");
  if (auto ready = co_await EnsureSetup(ctx); !ready) co_return core::Fail(ready.error());
  // One step at a time: libpq 15 takes the next command only when the previous one is read.
  for (int step = 0; step < 2; ++step) {
    const int sent = step == 0 ? PQsendPrepare(conn_, "", sql.c_str(), 0, nullptr) : PQsendDescribePrepared(conn_, "");
    if (sent == 0) co_return core::Fail(Broken(ConnectionMessage(conn_)).error());
    if (auto flushed = co_await SendQueued(ctx); !flushed) co_return core::Fail(flushed.error());
    ResultPtr outcome;
    while (true) {
      auto next = co_await NextResult(ctx);
      if (!next) co_return core::Fail(next.error());
      if (!*next) break;
      if (!outcome || PQresultStatus(next->get()) == PGRES_FATAL_ERROR) outcome = std::move(*next);
    }
    if (!outcome) co_return core::Fail(Broken("no answer to a describe step").error());
    if (PQresultStatus(outcome.get()) != PGRES_COMMAND_OK) co_return core::Fail(ErrorFromResult(outcome.get()));
    if (step == 1) co_return std::move(outcome);
  }
  co_return core::Fail("unreachable");
}

asio::awaitable<core::Result<void>> Connection::SendCopyOut(const core::Context& ctx, const std::string& sql) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (sql.find('\0') != std::string::npos) co_return core::Fail("statement contains a NUL byte");
  if (auto ready = co_await EnsureSetup(ctx); !ready) co_return ready;
  if (PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
    co_return Broken(ConnectionMessage(conn_));
  }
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

core::Result<std::optional<ResultPtr>> Connection::TryNext() {
  while (PQisBusy(conn_) == 0) {
    ResultPtr r(PQgetResult(conn_));
    switch (phase_) {
      case Phase::kIdle:
        return r;
      case Phase::kSetup: {
        if (!r) {  // the end of one setting's results, or of the connection
          if (PQstatus(conn_) == CONNECTION_BAD) return core::Fail(Broken(ConnectionMessage(conn_)).error());
          continue;
        }
        // FATAL: the server process is ending (terminated while idle); ERROR: it refused.
        const char* severity = PQresultErrorField(r.get(), PG_DIAG_SEVERITY_NONLOCALIZED);
        const bool refused = severity == nullptr || std::string_view(severity) == "ERROR";
        if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR && in_reset_group_ && !reset_due_ && refused) {
          // Only tried: this connection is simply not kept. A server process
          // that is ending says nothing about its server's reset.
          reset_unsupported_ = true;
          continue;
        }
        if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR && !setup_error_) {
          setup_error_ = ErrorFromResult(r.get()).Wrap("session set-up failed");
          setup_refused_ = refused;
        }
        if (PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC) continue;
        in_reset_group_ = false;
        if (--setup_syncs_ > 0) continue;
        if (setup_error_) return core::Fail(Broken(setup_error_->What()).error());
        reset_due_ = false;
        if (std::exchange(setup_alone_, false)) {
          if (PQexitPipelineMode(conn_) == 0) return core::Fail(Broken("session set-up did not end").error());
          phase_ = Phase::kIdle;
          return ResultPtr{};
        }
        phase_ = Phase::kStatement;
        // Rows would otherwise arrive as one result, all held in memory.
        if (PQsetSingleRowMode(conn_) == 0) return core::Fail(Broken("single-row mode refused").error());
        continue;
      }
      case Phase::kStatement:
        if (r) return r;
        phase_ = Phase::kSync;
        continue;
      case Phase::kSync:
        if (!r || PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn_) == 0) {
          return core::Fail(Broken("unexpected end of a pipelined statement").error());
        }
        phase_ = Phase::kIdle;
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
