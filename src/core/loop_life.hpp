#pragma once
// Whether an event loop still takes work. A thread of our own that hands a
// result to a coroutine waiting on a loop completes the waiter's operation,
// which posts its handler to that loop: once the loop is being torn down (a
// request's coroutine left waiting when the service stops, or a test's loop),
// that post would reach a loop that is gone. The loop's teardown marks its
// life ended before it destroys its queue, and a delivery runs under the same
// lock: it lands before the end or not at all. A waiter also asks to be
// abandoned at the end (its wait cancelled while the loop can still take the
// handler and destroy it with the rest of its queue), so that nothing it holds
// outlives the loop.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>

namespace dbpg::core {

class LoopLife : public std::enable_shared_from_this<LoopLife> {
 public:
  // The life of the loop that runs `ex`.
  static std::shared_ptr<LoopLife> Of(const boost::asio::any_io_executor& ex);

  // Runs deliver() unless the loop has ended; false when it has.
  template <class F>
  bool Deliver(F&& deliver) {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    deliver();
    return true;
  }

  // Calls `abandon` when the loop ends, unless the guard is gone first.
  class Guard {
   public:
    Guard(std::weak_ptr<LoopLife> life, std::uint64_t id) : life_(std::move(life)), id_(id) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    std::weak_ptr<LoopLife> life_;
    std::uint64_t id_;
  };
  [[nodiscard]] Guard OnEnd(std::function<void()> abandon);

  // The loop is being torn down: no delivery from now on; the waiters are abandoned.
  void End();

 private:
  std::mutex mu_;
  bool ended_ = false;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> on_end_;
};

}  // namespace dbpg::core
