#pragma once
// A reader-writer lock for coroutines: a task waiting for it suspends instead
// of blocking its thread, so a writer may hold it across network waits.
// Waiters are served in arrival order; a waiting writer holds back later readers.

#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"

namespace dbpg::remote {

class AsyncRwLock {
 public:
  // Releases the lock when destroyed. The lock must outlive its guards.
  class Guard {
   public:
    Guard() = default;
    Guard(AsyncRwLock* lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {}
    Guard(Guard&& o) noexcept : lock_(o.lock_), exclusive_(o.exclusive_) { o.lock_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { Unlock(); }
    void Unlock();

   private:
    AsyncRwLock* lock_ = nullptr;
    bool exclusive_ = false;
  };

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // Fail with ctx.Err() when ctx ends before the lock is granted.
  boost::asio::awaitable<core::Result<Guard>> LockShared(core::Context ctx);
  boost::asio::awaitable<core::Result<Guard>> Lock(core::Context ctx);

  struct Waiter;

 private:
  boost::asio::awaitable<core::Result<Guard>> Acquire(core::Context ctx, bool exclusive);
  // Grants waiters at the head of the queue; returns them for signalling outside the mutex.
  std::vector<std::shared_ptr<Waiter>> GrantLocked();
  void Release(bool exclusive);
  static void Signal(const std::vector<std::shared_ptr<Waiter>>& granted);

  std::mutex mu_;
  int readers_ = 0;
  bool writer_ = false;
  std::list<std::shared_ptr<Waiter>> queue_;
};

}  // namespace dbpg::remote
