#pragma once
// A small thread pool for work that blocks (file maintenance, memory release). I/O threads hand work over and
// wait asynchronously, so they never block. Built once by the program's wiring, handed to its users and stopped
// explicitly after the last of them; work offered after that is refused.

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/handed_work.hpp"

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
    HandedWork<R> work;
    if (!Post(work.Job(std::move(fn)))) co_return Fail("blocking pool stopped");
    co_return co_await work.Result(ctx);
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
