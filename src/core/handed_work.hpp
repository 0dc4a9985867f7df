#pragma once
// Work handed from the event loop to a thread of a pool, and its result
// handed back: the loop waits for the result or for its context to end,
// whichever comes first, and never blocks. When the context ends first the
// work may still run; its result is destroyed when it arrives, so results
// release what they hold in their destructor (RAII).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"

namespace dbpg::core {

// R is the Result<T> that the work returns.
template <class R>
class HandedWork {
 public:
  // What the pool's thread runs: fn, with its result (an exception escaping
  // it as an error) handed back.
  template <class F>
  std::function<void()> Job(F fn) const {
    return [slot = slot_, fn = std::move(fn)]() mutable {
      std::optional<R> out;
      try {
        out.emplace(fn());
      } catch (const std::exception& e) {
        out.emplace(Fail(std::string("blocking work failed: ") + e.what()));
      }
      slot->try_send(boost::system::error_code{}, std::move(out));
    };
  }

  // The work's result, or ctx's error when ctx ends first.
  boost::asio::awaitable<R> Result(const Context& ctx) const {
    using namespace boost::asio::experimental::awaitable_operators;
    auto r = co_await (slot_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)) || ctx.Wait());
    if (r.index() == 1) co_return Fail(ctx.Err());
    auto [ec, value] = std::move(std::get<0>(r));
    if (ec || !value) co_return Fail("blocking work lost");
    co_return std::move(*value);
  }

 private:
  using Slot = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<R>)>;
  // Built on the signal host: a result that comes late touches no loop that is gone.
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>(SignalHost(), 1);
};

}  // namespace dbpg::core
