#pragma once
// Unbuffered hand-over channel: a send completes only when a receiver takes the
// value. Both sides also watch a context, so nobody waits for ever on a peer
// that has gone.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"

namespace dbpg::core {

template <class T>
class Chan {
 public:
  explicit Chan(const boost::asio::any_io_executor& ex) : ch_(ex, 0) {}

  // Ok when the receiver took the value; ctx.Err() when ctx ended first.
  boost::asio::awaitable<Result<void>> Send(const Context& ctx, T value) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (ctx.Done()) co_return Fail(ctx.Err());
    auto r = co_await (ch_.async_send(boost::system::error_code{}, std::move(value),
                                      boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                       ctx.Wait());
    if (r.index() == 1) co_return Fail(ctx.Err());
    if (auto [ec] = std::get<0>(r); ec) co_return Fail("channel closed: " + ec.message());
    co_return Result<void>{};
  }

  // The next value; ctx.Err() when ctx ended first.
  boost::asio::awaitable<Result<T>> Receive(const Context& ctx) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (ctx.Done()) co_return Fail(ctx.Err());
    auto r = co_await (ch_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)) || ctx.Wait());
    if (r.index() == 1) co_return Fail(ctx.Err());
    auto [ec, value] = std::move(std::get<0>(r));
    if (ec) co_return Fail("channel closed: " + ec.message());
    co_return std::move(value);
  }

  // The underlying channel, for waits that race several channels at once.
  auto& Raw() { return ch_; }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)> ch_;
};

}  // namespace dbpg::core
