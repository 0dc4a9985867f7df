#pragma once
// Work handed from the event loop to a thread of a pool, and its result
// handed back: the loop waits for the result or for its context to end,
// whichever comes first, and never blocks. When the context ends first the
// work may still run; its result is destroyed when it arrives, so results
// release what they hold in their destructor (RAII). A result that comes
// after the waiter's loop ended is dropped on the pool's thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/loop_life.hpp"

namespace dbpg::core {

// R is the Result<T> that the work returns.
template <class R>
class HandedWork {
 public:
  // What the pool's thread runs: fn, with its result (an exception escaping
  // it as an error) handed back.
  template <class F>
  std::function<void()> Job(F fn) const {
    return [shared = shared_, fn = std::move(fn)]() mutable {
      std::optional<R> out;
      try {
        out.emplace(fn());
      } catch (const std::exception& e) {
        out.emplace(Fail(std::string("blocking work failed: ") + e.what()));
      }
      shared->Hand(std::move(out));
    };
  }

  // The work's result, or ctx's error when ctx ends first.
  boost::asio::awaitable<R> Result(const Context& ctx) const {
    using namespace boost::asio::experimental::awaitable_operators;
    auto life = LoopLife::Of(co_await boost::asio::this_coro::executor);
    shared_->Await(life);
    auto abandoned = life->OnEnd([shared = shared_] { shared->slot.cancel(); });
    auto r = co_await (shared_->slot.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)) || ctx.Wait());
    if (r.index() == 1) co_return Fail(ctx.Err());
    auto [ec, value] = std::move(std::get<0>(r));
    if (ec || !value) co_return Fail("blocking work lost");
    co_return std::move(*value);
  }

 private:
  struct Shared {
    // Built on the signal host, not on the waiter's loop, which may end first.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<R>)> slot{SignalHost(),
                                                                                                          1};
    std::mutex mu;
    std::shared_ptr<LoopLife> life;  // the waiter's loop, once it waits

    void Await(std::shared_ptr<LoopLife> loop) {
      std::lock_guard lock(mu);
      life = std::move(loop);
    }
    // Before anyone waits the result only fills the slot; after, it wakes the
    // waiter unless the waiter's loop has ended (then it is dropped here).
    void Hand(std::optional<R> out) {
      std::lock_guard lock(mu);
      auto send = [&] { slot.try_send(boost::system::error_code{}, std::move(out)); };
      if (!life) {
        send();
      } else {
        life->Deliver(send);
      }
    }
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace dbpg::core
