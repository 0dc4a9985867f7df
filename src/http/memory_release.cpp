#include "http/memory_release.hpp"

#include <malloc.h>

#include <boost/asio/steady_timer.hpp>

#include "core/blocking_pool.hpp"

namespace dbpg::http {

struct MemoryRelease::Timer {
  explicit Timer(boost::asio::any_io_executor ex) : timer(std::move(ex)) {}
  boost::asio::steady_timer timer;
};

MemoryRelease::MemoryRelease(boost::asio::any_io_executor ex, std::chrono::milliseconds quiet)
    : quiet_(quiet), timer_(std::make_unique<Timer>(std::move(ex))) {}

MemoryRelease::~MemoryRelease() { Stop(); }

void MemoryRelease::Busy() { ++active_; }

void MemoryRelease::Idle() {
  if (--active_ == 0) Arm();
}

void MemoryRelease::Arm() {
  std::lock_guard lock(mu_);
  if (armed_ || !timer_) return;
  armed_ = true;
  timer_->timer.expires_after(quiet_);
  timer_->timer.async_wait([this, releases = releases_](const boost::system::error_code& ec) {
    {
      std::lock_guard lock(mu_);
      armed_ = false;
    }
    // Busy again: the request that ends the new work arms the next release.
    if (ec || active_ != 0) return;
    // malloc_trim walks every arena under its lock: not on an I/O thread.
    core::BlockingPool::Instance().Post([releases] {
      malloc_trim(0);
      ++*releases;
    });
  });
}

void MemoryRelease::Stop() {
  std::lock_guard lock(mu_);
  timer_.reset();
}

}  // namespace dbpg::http
