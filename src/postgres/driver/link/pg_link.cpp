#include "postgres/driver/link/pg_link.hpp"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/keyed_workers.hpp"
#include "core/loop_life.hpp"
#include "postgres/driver/link/address_policy.hpp"
#include "postgres/driver/link/cancel_request.hpp"
#include "postgres/driver/link/host_address.hpp"
#include "postgres/driver/link/host_resolver.hpp"
#include "postgres/driver/link/server_error.hpp"
#include "postgres/driver/link/socket_wait.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::driver::link {

namespace {

// Server notices (RAISE NOTICE in the user's SQL and the like) are not ours
// to print. A fatal one comes while the connection is idle when the server
// ends the session (pg_terminate_backend, shutdown, an idle timeout): libpq
// hands it over as a notice, and the close may show only on a later read, so
// it marks the connection as ending (`arg`) before anything is sent on it.
void OnNotice(void* arg, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity != nullptr && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0)) {
    static_cast<std::atomic<bool>*>(arg)->store(true);
  }
}

std::string FirstOf(const std::string& list) { return list.substr(0, list.find(',')); }

// The server a login step talks to: the address libpq tries now and its port,
// whatever name led there.
std::string ServerOf(const PGconn* conn) {
  const char* address = PQhostaddr(conn);
  const char* host = PQhost(conn);
  const char* port = PQport(conn);
  return std::string(address != nullptr && *address != '\0' ? address
                     : host != nullptr                      ? host
                                                            : "") +
         ":" + (port != nullptr ? port : "");
}

// The same before libpq has a connection: the first server the keywords name.
std::string FirstServer(const ConnectParams::Keywords& keywords) {
  std::string host, address, port;
  for (const auto& [k, v] : keywords) {
    if (k == "host") host = v;
    if (k == "hostaddr") address = v;
    if (k == "port") port = v;
  }
  return FirstOf(address.empty() ? host : address) + ":" + FirstOf(port);
}

}  // namespace

// The libpq connection, closed with its last holder: the link, or a login
// step still under way on its thread when the link was dropped.
struct PgLink::Owned {
  PGconn* conn = nullptr;
  std::atomic<bool> ending{false};  // the server said it ends the session
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (conn != nullptr) PQfinish(conn);
  }
};

// The socket as one loop's reactor sees it. It stays registered while the
// connection is idle, so that a kept connection serving the next request on
// the same loop costs no registration (four system calls a statement); it is
// given back when the connection closes or moves to another loop, or when the
// loop ends first (before the loop's reactor is gone).
struct PgLink::Watch {
  struct Registered {
    std::mutex mu;
    std::optional<asio::posix::stream_descriptor> socket;
    // Gives the file number back without closing it: libpq owns the socket.
    void Release() {
      std::lock_guard lock(mu);
      if (!socket) return;
      boost::system::error_code ignored;
      socket->cancel(ignored);
      socket->release();
      socket.reset();
    }
    // Whether the loop's end has not released it yet (that runs on the
    // thread that ends the loop).
    bool Held() {
      std::lock_guard lock(mu);
      return socket.has_value();
    }
  };

  Watch(const asio::any_io_executor& ex, int fd)
      : loop(&ex.context()), registered(std::make_shared<Registered>()), ended(OnLoopEnd(ex, registered)) {
    registered->socket.emplace(LoopExecutor(ex), fd);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { registered->Release(); }

  asio::posix::stream_descriptor& Socket() { return *registered->socket; }
  [[nodiscard]] bool Serves(const asio::any_io_executor& ex) const {
    return &ex.context() == loop && registered->Held();
  }

  const asio::execution_context* loop;
  const std::shared_ptr<Registered> registered;
  const core::LoopLife::Guard ended;

 private:
  // The loop itself rather than a request's strand: the registration
  // outlives the request (completions still run on each waiter's executor).
  static asio::any_io_executor LoopExecutor(const asio::any_io_executor& ex) {
    using IoExecutor = asio::io_context::executor_type;
    if (const auto* strand = ex.target<asio::strand<IoExecutor>>()) return strand->get_inner_executor();
    return ex;
  }
  static core::LoopLife::Guard OnLoopEnd(const asio::any_io_executor& ex, const std::shared_ptr<Registered>& r) {
    return core::LoopLife::Of(ex)->OnEnd([weak = std::weak_ptr<Registered>(r)] {
      if (auto held = weak.lock()) held->Release();
    });
  }
};

asio::awaitable<core::Result<std::unique_ptr<PgLink>>> PgLink::Open(const core::Context& ctx,
                                                                    const ConnectParams& params) {
  auto keywords = co_await WithHostAddresses(ctx, *params.workers.resolver, params.keywords);
  if (!keywords) co_return core::Fail(keywords.error());
  // Every address libpq may go to, resolved or literal, just before it goes.
  if (params.denied) {
    if (auto allowed = params.denied->Check(*keywords); !allowed) co_return core::Fail(allowed.error());
  }
  const std::string server = FirstServer(*keywords);
  auto owned = std::make_shared<Owned>();
  // Starting reads the files the keywords name and opens the socket: a login step too.
  auto start = [owned, keywords = std::move(*keywords)]() -> core::Result<void> {
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : keywords) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: a database name is never read as a connection string.
    owned->conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (owned->conn != nullptr) PQsetErrorVerbosity(owned->conn, PQERRORS_VERBOSE);  // a refused login's SQLSTATE
    return {};
  };
  auto& logins = *params.workers.logins;
  if (auto started = co_await logins.Run(ctx, server, std::move(start)); !started) {
    co_return core::Fail(started.error());
  }
  if (owned->conn == nullptr) co_return core::Fail("out of memory");
  std::unique_ptr<PgLink> link(new PgLink(std::move(owned)));
  link->cancels_ = params.workers.cancels;
  if (auto shaken = co_await link->Handshake(ctx, logins); !shaken) co_return core::Fail(shaken.error());
  PQsetErrorVerbosity(link->conn_, PQERRORS_DEFAULT);
  PQsetNoticeReceiver(link->conn_, OnNotice, &link->owned_->ending);
  if (PQsetnonblocking(link->conn_, 1) != 0) co_return core::Fail(link->Message());
  co_return link;
}

asio::awaitable<core::Result<void>> PgLink::Handshake(const core::Context& ctx, core::KeyedWorkers& logins) {
  if (PQstatus(conn_) == CONNECTION_BAD) co_return core::Fail(ConnectError(conn_));
  auto ex = co_await asio::this_coro::executor;
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) co_return core::Fail(ConnectError(conn_));
    // libpq may close its socket and open another (next address, TLS refused)
    // under the same number: watch it afresh for every step.
    int fd = PQsocket(conn_);
    if (fd < 0) co_return core::Fail(ConnectError(conn_));
    auto watch = std::make_unique<Watch>(ex, fd);
    auto ready =
        co_await WaitSocket(ctx, watch->Socket(), status == PGRES_POLLING_READING, status == PGRES_POLLING_WRITING);
    watch.reset();
    if (!ready) co_return core::Fail(ready.error());
    auto step = [owned = owned_]() -> core::Result<PostgresPollingStatusType> { return PQconnectPoll(owned->conn); };
    auto polled = co_await logins.Run(ctx, ServerOf(conn_), std::move(step));
    if (!polled) co_return core::Fail(polled.error());
    status = *polled;
  }
  co_return core::Result<void>{};
}

PgLink::PgLink(std::shared_ptr<Owned> owned) : owned_(std::move(owned)), conn_(owned_->conn) {}

// The socket is released before libpq closes it (with the last holder of owned_).
PgLink::~PgLink() { Detach(); }

std::string PgLink::Message() const { return ConnectionMessage(conn_); }

void PgLink::Detach() { watch_.reset(); }

bool PgLink::ServerEnding() const { return owned_->ending; }

const void* PgLink::Loop() const { return watch_ ? watch_->loop : nullptr; }

void PgLink::Cancel() {
  if (cancels_ && PQtransactionStatus(conn_) == PQTRANS_ACTIVE) cancels_->Send(conn_);
}

asio::awaitable<core::Result<bool>> PgLink::Wait(const core::Context& ctx, bool writable) {
  auto ex = co_await asio::this_coro::executor;
  if (watch_ && !watch_->Serves(ex)) Detach();
  if (!watch_) watch_ = std::make_unique<Watch>(ex, PQsocket(conn_));
  auto ready = co_await WaitSocket(ctx, watch_->Socket(), true, writable);
  if (!ready) co_return core::Fail(ready.error());
  co_return *ready == Ready::kReadable;
}

asio::awaitable<core::Result<void>> PgLink::Flush(const core::Context& ctx) {
  while (true) {
    const int rc = PQflush(conn_);
    if (rc == 0) co_return core::Result<void>{};
    if (rc < 0) co_return core::Fail(Message());
    auto readable = co_await Wait(ctx, true);
    if (!readable) co_return core::Fail(readable.error());
    if (*readable && PQconsumeInput(conn_) == 0) co_return core::Fail(Message());
  }
}

}  // namespace dbpg::postgres::driver::link
