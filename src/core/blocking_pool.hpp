#pragma once
// A small thread pool for work that blocks (file maintenance, memory release). I/O threads hand work over and
// wait asynchronously, so they never block. Built once by the program's wiring, handed to its users and stopped
// explicitly after the last of them; work offered after that is refused.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"

namespace dbpg::core {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  // Stops the pool if nobody did.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs fn on the pool; never waits for it. False (and fn is dropped) once stopped.
  bool Post(std::function<void()> fn);

  // Runs fn on the pool and waits for its result, or for ctx to end. When ctx
  // ends first the work goes on and its result is destroyed when it arrives, so
  // results should release what they hold in their destructor (RAII).
  // fn returns a Result<T>; an exception escaping it becomes an error.
  template <class F, class R = std::invoke_result_t<F&>>
  boost::asio::awaitable<R> Run(const Context& ctx, F fn) {
    using namespace boost::asio::experimental::awaitable_operators;
    using Slot = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<R>)>;
    auto slot = std::make_shared<Slot>(SignalHost(), 1);
    auto work = [slot, fn = std::move(fn)]() mutable {
      std::optional<R> out;
      try {
        out.emplace(fn());
      } catch (const std::exception& e) {
        out.emplace(Fail(std::string("blocking work failed: ") + e.what()));
      }
      slot->try_send(boost::system::error_code{}, std::move(out));
    };
    if (!Post(std::move(work))) co_return Fail("blocking pool stopped");
    auto r = co_await (slot->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)) || ctx.Wait());
    if (r.index() == 1) co_return Fail(ctx.Err());
    auto [ec, value] = std::move(std::get<0>(r));
    if (ec || !value) co_return Fail("blocking work lost");
    co_return std::move(*value);
  }

  // Refuses new work, drops what is queued and joins the threads once the
  // work they run has ended. Idempotent.
  void Stop();

 private:
  std::mutex mu_;
  bool stopped_ = false;
  boost::asio::thread_pool pool_;
};

}  // namespace dbpg::core
