/*
 * Grants a shared or exclusive lock to coroutines in queue order. Acquire queues a waiter, and
 * GrantLocked, run under mu_ whenever the state changes, updates readers_ and writer_ on behalf of
 * the waiters it lets in; a waiter then only has to wake and take its Guard. Release gives the
 * hold back and passes it on.
 */
#include "remote/async_rw_lock.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace dbpg::remote {

struct AsyncRwLock::Waiter {
  explicit Waiter(bool ex) : exclusive(ex) {}
  bool exclusive;
  bool granted = false;  // under the lock's mutex
  // Room for one message, so a grant sent before the waiter starts receiving is kept.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> signal{core::SignalHost(), 1};
};

AsyncRwLock::Guard& AsyncRwLock::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    Unlock();
    lock_ = o.lock_;
    exclusive_ = o.exclusive_;
    o.lock_ = nullptr;
  }
  return *this;
}

void AsyncRwLock::Guard::Unlock() {
  if (lock_ != nullptr) lock_->Release(exclusive_);
  lock_ = nullptr;
}

asio::awaitable<core::Result<AsyncRwLock::Guard>> AsyncRwLock::LockShared(core::Context ctx) {
  return Acquire(std::move(ctx), false);
}

asio::awaitable<core::Result<AsyncRwLock::Guard>> AsyncRwLock::Lock(core::Context ctx) {
  return Acquire(std::move(ctx), true);
}

asio::awaitable<core::Result<AsyncRwLock::Guard>> AsyncRwLock::Acquire(core::Context ctx, bool exclusive) {
  using namespace asio::experimental::awaitable_operators;
  auto waiter = std::make_shared<Waiter>(exclusive);
  {
    std::lock_guard lock(mu_);
    queue_.push_back(waiter);
    (void)GrantLocked();  // only this waiter can be granted here: it needs no signal
    if (waiter->granted) co_return Guard(this, exclusive);
  }
  auto r = co_await (waiter->signal.async_receive(asio::as_tuple(asio::use_awaitable)) || ctx.Wait());
  if (r.index() == 0) co_return Guard(this, exclusive);
  bool granted = false;
  std::vector<std::shared_ptr<Waiter>> next;
  {
    std::lock_guard lock(mu_);
    // The grant may have come just as ctx ended. It is then already counted in readers_ or writer_
    // and must be given back, or the lock would stay held with no guard.
    granted = waiter->granted;
    if (!granted) {
      queue_.remove(waiter);
      next = GrantLocked();  // a writer leaving the head may let readers in
    }
  }
  Signal(next);
  // Release locks mu_ itself, so it runs after the block above has let go.
  if (granted) Release(exclusive);
  co_return core::Fail(ctx.Err());
}

std::vector<std::shared_ptr<AsyncRwLock::Waiter>> AsyncRwLock::GrantLocked() {
  std::vector<std::shared_ptr<Waiter>> granted;
  while (!queue_.empty() && !writer_) {
    auto& w = queue_.front();
    if (w->exclusive) {
      // With reader, reader, writer, reader queued on a free lock, the first two enter and the
      // writer stops the loop, so the last reader waits behind it.
      if (readers_ > 0) break;
      writer_ = true;
    } else {
      ++readers_;
    }
    w->granted = true;
    // w refers to the list's front, so it is copied out before the pop destroys it.
    granted.push_back(w);
    queue_.pop_front();
  }
  return granted;
}

void AsyncRwLock::Release(bool exclusive) {
  std::vector<std::shared_ptr<Waiter>> next;
  {
    std::lock_guard lock(mu_);
    if (exclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    next = GrantLocked();
  }
  Signal(next);
}

void AsyncRwLock::Signal(const std::vector<std::shared_ptr<Waiter>>& granted) {
  for (const auto& w : granted) (void)w->signal.try_send(boost::system::error_code{});
}

}  // namespace dbpg::remote
