/*
 * Drives one libpq connection from coroutines without blocking their threads once it is open. Open
 * connects and sets up the session with blocking calls, then switches to non-blocking mode. A
 * statement is queued by Send, Describe or SendCopyOut and pushed out by SendQueued; NextResult,
 * NextCopyLine and Drain read the answers, and they all sleep in WaitSocket when libpq needs the
 * socket. The results of one command must be read up to the null one before the next command
 * starts. A context that ends during a wait, or a failed connection, leads to Abandon, after which
 * the connection is no longer reusable.
 */
#include "postgres/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/blocking_pool.hpp"
#include "postgres/server_error.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres {

namespace {

// Output formats that value decoding relies on; input conventions (the order
// of day and month, the time zone) stay as the database defines them.
constexpr const char* kSessionSetup = "SET DateStyle = ISO; SET IntervalStyle = postgres; SET extra_float_digits = 3";

// Server notices (RAISE NOTICE in the user's SQL and the like) are not ours to print.
void IgnoreNotice(void*, const char*) {}

struct CancelFree {
  void operator()(PGcancel* c) const { PQfreeCancel(c); }
};

}  // namespace

struct Connection::Watch {
  // Wraps the socket number that libpq owns; kept between waits and bound to one executor.
  asio::posix::stream_descriptor socket;
};

core::Result<std::unique_ptr<Connection>> Connection::Open(const std::string& url,
                                                           std::chrono::seconds connect_timeout) {
  // libpq treats 1 as 2 seconds; keywords after "dbname" override what the URL sets.
  std::string timeout = std::to_string(std::max<long long>(2, connect_timeout.count()));
  // A timeout of 0 or 1 becomes "2" and 10 stays "10". Passing 0 through would make libpq wait
  // without limit.
  const char* keys[] = {"dbname", "connect_timeout", nullptr};
  const char* values[] = {url.c_str(), timeout.c_str(), nullptr};
  // The last argument lets libpq expand "dbname" as a whole URL. The object owns the handle at
  // once, because even a failed attempt has to be released with PQfinish.
  std::unique_ptr<Connection> conn(new Connection(PQconnectdbParams(keys, values, 1)));
  if (conn->conn_ == nullptr || PQstatus(conn->conn_) != CONNECTION_OK) {
    return core::Fail(ConnectionMessage(conn->conn_));
  }
  PQsetNoticeProcessor(conn->conn_, IgnoreNotice, nullptr);
  // PQexec returns the last result and stops at the first error, so one status check covers all
  // three settings. It runs before non-blocking mode is turned on, while a plain blocking call is
  // still fine.
  ResultPtr setup(PQexec(conn->conn_, kSessionSetup));
  if (PQresultStatus(setup.get()) != PGRES_COMMAND_OK) {
    return core::Fail(ErrorFromResult(setup.get()).Wrap("session setup failed"));
  }
  if (PQsetnonblocking(conn->conn_, 1) != 0) return core::Fail(ConnectionMessage(conn->conn_));
  return conn;
}

Connection::Connection(PGconn* conn) : conn_(conn) {}

Connection::~Connection() {
  // Must come before PQfinish, which closes the socket that the descriptor still refers to.
  Detach();
  if (conn_ != nullptr) PQfinish(conn_);
}

void Connection::Detach() {
  // The descriptor must give the file number back, libpq closes it.
  if (watch_) {
    boost::system::error_code ignored;
    watch_->socket.cancel(ignored);
    watch_->socket.release();
    watch_.reset();
  }
}

bool Connection::Reusable() const {
  // An open transaction or unread results would leak into the next user's work, so only an idle
  // session qualifies.
  return !broken_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

// Always returns a failure; callers with another result type take its error().
core::Result<void> Connection::Broken(std::string message) {
  Abandon();
  return core::Fail(std::move(message));
}

// Reads only what has already arrived and never waits. True means the null result was reached, so
// the command is over; false means that more is still to come or the connection has failed.
bool Connection::DrainNow() {
  if (broken_ || PQconsumeInput(conn_) == 0) return false;
  while (PQisBusy(conn_) == 0) {
    ResultPtr r(PQgetResult(conn_));
    if (!r) return true;
  }
  return false;
}

void Connection::Abandon() {
  if (broken_) return;
  broken_ = true;
  // Without a running command there is nothing to cancel on the server.
  if (PQtransactionStatus(conn_) != PQTRANS_ACTIVE) return;
  // The cancel handle is independent of the connection, which may be closed before the posted job
  // runs.
  std::shared_ptr<PGcancel> cancel(PQgetCancel(conn_), CancelFree{});
  if (!cancel) return;
  // PQcancel opens a connection of its own and blocks; nobody waits for it.
  core::BlockingPool::Cancels().Post([cancel] {
    char message[256];
    PQcancel(cancel.get(), message, sizeof message);
  });
}

// Returns true when the socket is readable and false when it is only writable; fails when the
// context ends or the wait itself fails.
asio::awaitable<core::Result<bool>> Connection::WaitSocket(const core::Context& ctx, bool writable) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  // A connection may be picked up by a coroutine on another executor; the descriptor is then
  // rebuilt there.
  if (watch_ && watch_->socket.get_executor() != ex) Detach();
  if (!watch_) watch_.reset(new Watch{asio::posix::stream_descriptor(ex, PQsocket(conn_))});
  auto& socket = watch_->socket;
  auto readable = [&] {
    return socket.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
  };
  if (!writable) {
    // The || operator waits for the first success, and a wait that throws does not count as one.
    // With as_tuple a socket error arrives as a value and ends the wait at once.
    auto r = co_await (readable() || ctx.Wait());
    if (r.index() == 1) {
      Abandon();
      co_return core::Fail(ctx.Err());
    }
    if (auto [ec] = std::get<0>(r); ec)
      co_return core::Fail(Broken("wait for the server failed: " + ec.message()).error());
    co_return true;
  }
  // Also watches for input while sending: a server blocked on its own output may stop reading
  // ours, and both sides would hang. Index 0 is readable, 1 writable, 2 the context's end.
  auto r = co_await (readable() ||
                     socket.async_wait(asio::posix::descriptor_base::wait_write, asio::as_tuple(asio::use_awaitable)) ||
                     ctx.Wait());
  if (r.index() == 2) {
    Abandon();
    co_return core::Fail(ctx.Err());
  }
  auto [ec] = r.index() == 0 ? std::get<0>(r) : std::get<1>(r);
  if (ec) co_return core::Fail(Broken("wait for the server failed: " + ec.message()).error());
  co_return r.index() == 0;
}

asio::awaitable<core::Result<void>> Connection::Send(const core::Context& ctx, const std::string& sql,
                                                     const Params& params) {
  // This check and the NUL checks fail before anything is sent, so the connection stays usable.
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  // libpq takes C strings: a NUL would silently cut the statement short.
  if (sql.find('\0') != std::string::npos) co_return core::Fail("statement contains a NUL byte");
  for (const auto& p : params) {
    if (p && p->find('\0') != std::string::npos) co_return core::Fail("parameter contains a NUL byte");
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  // An unset parameter becomes a null pointer, which is SQL NULL; an empty string stays an empty
  // string.
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                        0) == 0) {
    co_return Broken(ConnectionMessage(conn_));
  }
  // Accepted only right after the send and before any result is read. Each row then arrives as a
  // result of its own instead of the whole set being held in memory.
  PQsetSingleRowMode(conn_);
  co_return co_await SendQueued(ctx);
}

asio::awaitable<core::Result<void>> Connection::SendQueued(const core::Context& ctx) {
  while (true) {
    // 0 means all is sent, 1 that data is left, -1 a failure. Input is consumed before the next
    // flush so that the server can go on reading.
    int rc = PQflush(conn_);
    if (rc == 0) co_return core::Result<void>{};
    if (rc < 0) co_return Broken(ConnectionMessage(conn_));
    auto ready = co_await WaitSocket(ctx, true);
    if (!ready) co_return core::Fail(ready.error());
    if (*ready && PQconsumeInput(conn_) == 0) co_return Broken(ConnectionMessage(conn_));
  }
}

// Prepares the unnamed statement, then describes it, which yields its column types without running
// it.
asio::awaitable<core::Result<ResultPtr>> Connection::Describe(const core::Context& ctx, const std::string& sql) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (sql.find('\0') != std::string::npos) co_return core::Fail("statement contains a NUL byte");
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
      // Keeps the first result unless a later one is a fatal error, and reads on to the null
      // result in either case.
      if (!outcome || PQresultStatus(next->get()) == PGRES_FATAL_ERROR) outcome = std::move(*next);
    }
    if (!outcome) co_return core::Fail(Broken("no answer to a describe step").error());
    // Both steps answer with this status on success. The results are already read to the end, so a
    // bad statement does not mark the connection broken.
    if (PQresultStatus(outcome.get()) != PGRES_COMMAND_OK) co_return core::Fail(ErrorFromResult(outcome.get()));
    if (step == 1) co_return std::move(outcome);
  }
  co_return core::Fail("unreachable");
}

// The caller must read the copy-out result with NextResult before asking for lines.
asio::awaitable<core::Result<void>> Connection::SendCopyOut(const core::Context& ctx, const std::string& sql) {
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (sql.find('\0') != std::string::npos) co_return core::Fail("statement contains a NUL byte");
  if (PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
    co_return Broken(ConnectionMessage(conn_));
  }
  co_return co_await SendQueued(ctx);
}

asio::awaitable<core::Result<Connection::CopyLine>> Connection::NextCopyLine(const core::Context& ctx) {
  while (true) {
    char* data = nullptr;
    // Positive is the length of a row, 0 means no complete row has arrived yet, -1 the end of the
    // copy and -2 an error.
    const int n = PQgetCopyData(conn_, &data, 1);
    if (n > 0) {
      CopyLine line;
      line.data.reset(data);
      line.size = static_cast<std::size_t>(n);
      co_return line;
    }
    // An empty line marks the end of the data only; whether the copy succeeded is in the result
    // that NextResult returns next.
    if (n == -1) co_return CopyLine{};
    if (n < -1) co_return core::Fail(Broken(ConnectionMessage(conn_)).error());
    auto ready = co_await WaitSocket(ctx, false);
    if (!ready) co_return core::Fail(ready.error());
    if (PQconsumeInput(conn_) == 0) co_return core::Fail(Broken(ConnectionMessage(conn_)).error());
  }
}

asio::awaitable<core::Result<ResultPtr>> Connection::NextResult(const core::Context& ctx) {
  // Once libpq is not busy, PQgetResult returns without blocking. A null result means the command
  // is finished.
  while (PQisBusy(conn_) != 0) {
    auto ready = co_await WaitSocket(ctx, false);
    if (!ready) co_return core::Fail(ready.error());
    if (PQconsumeInput(conn_) == 0) co_return core::Fail(Broken(ConnectionMessage(conn_)).error());
  }
  co_return ResultPtr(PQgetResult(conn_));
}

// Discards results, including those that report a statement error; it fails only when the context
// ends or the connection breaks.
asio::awaitable<core::Result<void>> Connection::Drain(const core::Context& ctx) {
  while (true) {
    auto next = co_await NextResult(ctx);
    if (!next) co_return core::Fail(next.error());
    if (!*next) co_return core::Result<void>{};
  }
}

}  // namespace dbpg::postgres
