/*
 * Opens the listening socket, accepts connections up to a cap and runs each one as a Session on
 * one of the io loops. Start resolves, binds and spawns AcceptLoop on accept_strand, then waits
 * for stopped. Shutdown and Close set closing and interrupt the pending accept; the loop then
 * closes the socket, waits for drained or killed and cancels stopped, which lets Start return. The
 * session map and the change of closing are guarded by mu_, while the running acceptor and the
 * room timer are used on accept_strand.
 */
#include "http/listener.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>

#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/blocking_pool.hpp"
#include "http/await_tuple.hpp"
#include "http/session.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace net::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr const char* kStartFailed = "HttpServer Start ListenAndServe failed";

// Running out of descriptors breaks more than new connections: log files,
// database connections and the registry all need them. A quarter of the limit
// (at least 32) stays free of client connections.
std::size_t ConnectionCap(std::size_t configured) {
  if (configured > 0) return configured;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const auto n = static_cast<std::size_t>(limit.rlim_cur);
  // A limit of 1024 keeps 256 free and allows 768 connections; a limit of 100 keeps the minimum of
  // 32 and allows 68. A limit of 32 or less still allows one.
  const std::size_t reserve = std::max<std::size_t>(n / 4, 32);
  return n > reserve ? n - reserve : 1;
}

}  // namespace

Listener::Listener(ServerSettings s, std::shared_ptr<Router> r, net::io_context& context,
                   std::shared_ptr<core::BlockingPool> blocking)
    : settings(std::move(s)), limits(settings), router(std::move(r)), io(context) {
  // The strand comes first because the acceptor and the timer are built on it.
  accept_strand.emplace(net::make_strand(io));
  acceptor.emplace(*accept_strand);
  room.emplace(*accept_strand);
  release.emplace(net::make_strand(io), std::move(blocking), limits.quiet);
}

net::awaitable<core::Result<void>> Listener::Start(core::Context ctx) {
  {
    std::lock_guard lock(mu_);
    if (closing) co_return core::Fail(ErrServerClosed().Wrap(kStartFailed));
    if (started_) co_return core::Fail(core::Error::New("http: Server already started").Wrap(kStartFailed));
    // Not cleared again, so a second Start is refused even after the first one failed.
    started_ = true;
  }
  base = ctx;
  auto ep = co_await Resolve();
  if (!ep) co_return core::Fail(ep.error().Wrap(kStartFailed));
  if (auto listening = Listen(*ep); !listening) co_return core::Fail(listening.error().Wrap(kStartFailed));
  // Only now: whoever reads the line can connect.
  observability::Logger().InfofWithCtx(ctx, "HTTP server listening on {}", Address());
  // Must be set before the accept loop is spawned, which compares against it without a lock.
  max_connections = ConnectionCap(settings.max_connections);
  auto on_end = [](std::exception_ptr e) {
    if (e) observability::Logger().Errorf("http: accept loop failed");
  };
  // The coroutine takes its own shared_ptr, so the listener outlives the loop even if the caller
  // of Start goes away.
  net::co_spawn(*accept_strand, Accepting(shared_from_this()), on_end);
  co_await stopped.Wait();
  if (!stopped.Done()) Close();  // the wait itself was cancelled: nobody is left to stop the server
  // An ordinary stop also ends in an error, ErrServerClosed, so callers tell it from a real
  // failure by that value.
  co_return core::Fail(ErrServerClosed().Wrap(kStartFailed));
}

net::awaitable<core::Result<tcp::endpoint>> Listener::Resolve() {
  const std::string where = "listen tcp " + Address();
  if (settings.port > 65535) co_return core::Fail(where + ": invalid port");
  tcp::resolver resolver(co_await net::this_coro::executor);
  auto [ec, results] =
      co_await resolver.async_resolve(settings.host, std::to_string(settings.port), tcp::resolver::passive, kTuple);
  if (ec) co_return core::Fail(where + ": lookup " + settings.host + ": " + ec.message());
  if (results.empty()) co_return core::Fail(where + ": no address");
  co_return results.begin()->endpoint();
}

core::Result<void> Listener::Listen(const tcp::endpoint& ep) {
  std::lock_guard lock(mu_);
  // Checked under the same lock that Close and Shutdown take to set closing, so no socket is
  // opened once either has done so.
  if (closing) return core::Fail(ErrServerClosed());
  boost::system::error_code ec;
  std::string_view step = "socket";
  acceptor->open(ep.protocol(), ec);
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) {
    step = "bind";
    acceptor->bind(ep, ec);
  }
  if (!ec) {
    step = "listen";
    acceptor->listen(net::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    boost::system::error_code ignored;
    acceptor->close(ignored);
    return core::Fail("listen tcp " + Address() + ": " + std::string(step) + ": " + ec.message());
  }
  // Asks the socket rather than the settings: with a configured port of 0 the system picks one,
  // and this is where it becomes known.
  port = acceptor->local_endpoint(ec).port();
  return {};
}

net::awaitable<void> Listener::Accepting(std::shared_ptr<Listener> self) { co_await self->AcceptLoop(); }

net::awaitable<void> Listener::AcceptLoop() {
  auto backoff = std::chrono::milliseconds(0);
  while (!closing) {
    // Only at the cap: no coroutine frame per accepted connection.
    if (Count() >= max_connections) {
      co_await AwaitRoom();
      if (closing) break;
    }
    auto [ec, socket] = co_await acceptor->async_accept(net::make_strand(NextLoop()), kTuple);
    // Comes before the look at ec, because CancelAccept makes the accept fail on purpose and that
    // must be neither logged nor retried. A socket accepted at that moment is closed as it goes
    // out of scope.
    if (closing) break;
    if (ec) {
      // Out of descriptors and the like: wait and try again rather than stop serving.
      backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
      observability::Logger().Errorf("http: Accept error: {}; retrying in {}ms", ec.message(), backoff.count());
      net::steady_timer t(*accept_strand, backoff);
      co_await t.async_wait(kTuple);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    StartSession(std::move(socket));
  }
  boost::system::error_code ignored;
  acceptor->close(ignored);
  // Sessions may still be finishing their work. Shutdown waits for them through drained, while
  // killed ends the wait without them.
  co_await (drained.Wait() || killed.Wait());
  stopped.Cancel();
}

// Waits while the connection cap is reached; the clients beyond it wait in the
// listen queue until a connection ends.
net::awaitable<void> Listener::AwaitRoom() {
  bool logged = false;
  while (!closing && Count() >= max_connections) {
    if (!logged) {
      observability::Logger().Warningf("http: {} connections open, the limit; new connections wait", max_connections);
      logged = true;
    }
    // Woken by a connection that ends; the bound covers a wake-up that came first.
    room->expires_after(100ms);
    (void)co_await room->async_wait(kTuple);
  }
}

net::io_context& Listener::NextLoop() {
  if (loops.empty()) return io;
  // Takes the loops in turn: with three of them the order is 0, 1, 2, 0.
  return *loops[next_loop_++ % loops.size()];
}

void Listener::StartSession(tcp::socket socket) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mu_);
    s = std::make_shared<Session>(shared_from_this(), std::move(socket), ++next_id_);
    // The map holds weak pointers, as each session is handed a shared_ptr to this listener and a
    // strong one back would keep both alive. The entry is made before the task is spawned, so that
    // Remove finds it.
    sessions_.emplace(next_id_, s);
  }
  auto on_end = [](std::exception_ptr e) {
    if (e) observability::Logger().Errorf("http: connection task failed");
  };
  net::co_spawn(s->Executor(), Session::Run(s), on_end);
}

void Listener::Remove(std::uint64_t id) {
  bool last = false;
  bool at_cap = false;
  {
    std::lock_guard lock(mu_);
    // Measured before the erase: the accept loop can be waiting for room only if the map was full
    // up to now.
    at_cap = !closing && sessions_.size() >= max_connections;  // once closing, the strand may be gone
    sessions_.erase(id);
    // Both flags are settled under the lock, so the connection that empties the map during closing
    // is the one that reports it.
    last = closing && sessions_.empty();
  }
  if (last) drained.Cancel();
  if (at_cap) net::post(*accept_strand, [self = shared_from_this()] { self->room->cancel(); });
}

std::size_t Listener::Count() {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

std::vector<std::shared_ptr<Session>> Listener::Snapshot() {
  std::vector<std::shared_ptr<Session>> out;
  std::lock_guard lock(mu_);
  for (auto& [id, weak] : sessions_) {
    // Sessions already being destroyed are skipped. The strong pointers let callers go through the
    // list without holding mu_.
    if (auto s = weak.lock()) out.push_back(std::move(s));
  }
  return out;
}

void Listener::CloseIdle() {
  // Posted to the session's own executor, so the call does not run alongside the session's other
  // work there; the captured pointer keeps it alive until then.
  for (auto& s : Snapshot()) net::post(s->Executor(), [s] { s->CloseIfIdle(); });
}

void Listener::KillAll() {
  // Cancelled first, so AcceptLoop need not wait for the sessions to finish.
  killed.Cancel();
  for (auto& s : Snapshot()) net::post(s->Executor(), [s] { s->Kill(); });
}

void Listener::CancelAccept() {
  // Runs on the strand so as not to touch the acceptor at the same time as AcceptLoop. It
  // interrupts only a pending accept; a loop in its back-off sleep sees closing when the sleep
  // ends.
  net::post(*accept_strand, [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor->cancel(ignored);
  });
}

void Listener::Close() {
  {
    std::lock_guard lock(mu_);
    // Must precede CancelAccept, or the loop would take the cancelled accept for an error and try
    // again.
    closing = true;
  }
  CancelAccept();
  KillAll();
}

net::awaitable<core::Result<void>> Listener::Shutdown(core::Context ctx) {
  bool empty = false;
  {
    std::lock_guard lock(mu_);
    closing = true;
    empty = sessions_.empty();
  }
  // With no session left, no Remove will follow to cancel drained, so it is done here.
  if (empty) drained.Cancel();
  CancelAccept();
  // Busy connections are left to finish until ctx ends.
  CloseIdle();
  auto first = co_await (drained.Wait() || ctx.Wait());
  // Both waits may end together, so drained is asked again: an empty server counts as success even
  // if ctx ended too.
  if (first.index() == 0 || drained.Done()) co_return core::Result<void>{};
  KillAll();
  // If ctx carries no error, the wait itself was cancelled, and that is reported as Canceled.
  co_return core::Fail(ctx.Err() ? ctx.Err() : core::Canceled());
}

void Listener::Stop() {
  // Runs from the destructor, where shared_from_this no longer works, so nothing may be posted
  // with a pointer to this listener.
  stopped.Cancel();
  if (release) release->Stop();
}

}  // namespace dbpg::http
