#include "http/memory_release.hpp"

#include <malloc.h>

#include <atomic>
#include <mutex>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "core/blocking_pool.hpp"

namespace dbpg::http {

struct MemoryRelease::State : std::enable_shared_from_this<State> {
  State(boost::asio::any_io_executor ex, std::shared_ptr<core::BlockingPool> pool, std::chrono::milliseconds q)
      : blocking(std::move(pool)), quiet(q), timer(std::in_place, std::move(ex)) {}

  void Arm() {
    std::lock_guard lock(mu);
    if (armed || !timer) return;
    armed = true;
    timer->expires_after(quiet);
    timer->async_wait([self = shared_from_this()](const boost::system::error_code& ec) { self->Fire(ec); });
  }

  void Fire(const boost::system::error_code& ec) {
    {
      std::lock_guard lock(mu);
      armed = false;
    }
    // Busy again: the request that ends the new work arms the next release.
    if (ec || active != 0) return;
    // malloc_trim walks every arena under its lock: not on an I/O thread.
    (void)blocking->Post([self = shared_from_this()] {
      malloc_trim(0);
      ++self->releases;
    });
  }

  const std::shared_ptr<core::BlockingPool> blocking;
  const std::chrono::milliseconds quiet;
  std::atomic<int> active{0};
  std::atomic<int> releases{0};
  std::mutex mu;
  std::optional<boost::asio::steady_timer> timer;
  bool armed = false;
};

MemoryRelease::MemoryRelease(boost::asio::any_io_executor ex, std::shared_ptr<core::BlockingPool> blocking,
                             std::chrono::milliseconds quiet)
    : state_(std::make_shared<State>(std::move(ex), std::move(blocking), quiet)) {}

MemoryRelease::~MemoryRelease() { Stop(); }

void MemoryRelease::Busy() { ++state_->active; }

void MemoryRelease::Idle() {
  if (--state_->active == 0) state_->Arm();
}

void MemoryRelease::Stop() {
  std::lock_guard lock(state_->mu);
  state_->timer.reset();
}

int MemoryRelease::Releases() const { return state_->releases.load(); }

}  // namespace dbpg::http
