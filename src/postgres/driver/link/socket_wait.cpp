#include "postgres/driver/link/socket_wait.hpp"

#include <poll.h>

#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::postgres::driver::link {

namespace {

// A readiness edge lost between two checks is caught by the next look.
constexpr auto kRecheck = 1s;

std::optional<Ready> PollNow(int fd, bool readable, bool writable) {
  pollfd p{fd, static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0};
  if (::poll(&p, 1, 0) <= 0) return std::nullopt;
  if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 && readable) return Ready::kReadable;
  if ((p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0 && writable) return Ready::kWritable;
  if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return readable ? Ready::kReadable : Ready::kWritable;
  return std::nullopt;
}

// Looks at the socket once the reactor waits for it too, then now and then.
// The socket's own wait usually wins and cancels this one: it then ends
// quietly, as an exception per wait would cost more than the wait.
asio::awaitable<Ready> Poller(int fd, bool readable, bool writable) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto cancelled = [](const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
  };
  co_await asio::post(co_await asio::this_coro::executor, asio::as_tuple(asio::use_awaitable));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    if (auto ready = PollNow(fd, readable, writable)) co_return *ready;
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return Ready::kReadable;  // not looked at
    timer.expires_after(kRecheck);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Waits for readable without a parallel group (whose branches, timer and
// cancellations cost several hand-overs between the loop's threads per wait,
// and a stream waits thousands of times). The wait is registered with the
// reactor before the socket is looked at, so readiness that came before the
// registration is seen by the look and readiness after it ends the wait; the
// end of ctx cancels it.
asio::awaitable<core::Result<Ready>> WaitReadable(const core::Context& ctx, asio::posix::stream_descriptor& socket) {
  struct Waiter {
    asio::cancellation_signal cancel;
  };
  auto waiter = std::make_shared<Waiter>();
  // Posted to the socket's executor, the one this coroutine runs on: the
  // signal is only touched there. Nothing is posted once the wait is over.
  const std::weak_ptr<Waiter> weak = waiter;
  const auto registration = ctx.OnDone([weak, ex = socket.get_executor()] {
    if (weak.expired()) return;
    asio::post(ex, [weak] {
      if (auto w = weak.lock()) w->cancel.emit(asio::cancellation_type::terminal);
    });
  });
  const int fd = socket.native_handle();
  const auto tuple = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(tuple), void(boost::system::error_code)>(
      [&](auto handler) {
        socket.async_wait(asio::posix::descriptor_base::wait_read,
                          asio::bind_cancellation_slot(waiter->cancel.slot(), std::move(handler)));
        if (PollNow(fd, true, false)) waiter->cancel.emit(asio::cancellation_type::terminal);
      },
      tuple);
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  if (ec && ec != asio::error::operation_aborted) co_return core::Fail("wait for the server failed: " + ec.message());
  co_return Ready::kReadable;
}

}  // namespace

asio::awaitable<core::Result<Ready>> WaitSocket(const core::Context& ctx, asio::posix::stream_descriptor& socket,
                                                bool readable, bool writable) {
  using namespace asio::experimental::awaitable_operators;
  using Desc = asio::posix::descriptor_base;
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  // A read wait looks at the socket once it is registered (one look, not two).
  if (readable && !writable) co_return co_await WaitReadable(ctx, socket);
  const int fd = socket.native_handle();
  if (auto ready = PollNow(fd, readable, writable)) co_return *ready;
  auto wait = [&](Desc::wait_type type) { return socket.async_wait(type, asio::as_tuple(asio::use_awaitable)); };
  boost::system::error_code ec;
  Ready ready = Ready::kReadable;
  if (readable && writable) {
    auto r = co_await (wait(Desc::wait_read) || wait(Desc::wait_write) || Poller(fd, readable, writable) || ctx.Wait());
    if (r.index() == 3) co_return core::Fail(ctx.Err());
    if (r.index() == 0) ec = std::get<0>(std::get<0>(r));
    if (r.index() == 1) std::tie(ec) = std::get<1>(r), ready = Ready::kWritable;
    if (r.index() == 2) ready = std::get<2>(r);
  } else {
    auto r =
        co_await (wait(readable ? Desc::wait_read : Desc::wait_write) || Poller(fd, readable, writable) || ctx.Wait());
    if (r.index() == 2) co_return core::Fail(ctx.Err());
    ready = readable ? Ready::kReadable : Ready::kWritable;
    if (r.index() == 0) ec = std::get<0>(std::get<0>(r));
  }
  if (ec) co_return core::Fail("wait for the server failed: " + ec.message());
  co_return ready;
}

}  // namespace dbpg::postgres::driver::link
