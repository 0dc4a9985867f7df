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
    // The job holds only the count: were it the last owner of this state, the
    // pool would be destroyed on one of its own threads.
    (void)blocking->Post([count = releases] {
      malloc_trim(0);
      ++*count;
    });
  }

  const std::shared_ptr<core::BlockingPool> blocking;
  const std::chrono::milliseconds quiet;
  std::atomic<int> active{0};
  const std::shared_ptr<std::atomic<int>> releases = std::make_shared<std::atomic<int>>(0);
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

int MemoryRelease::Releases() const { return state_->releases->load(); }

}  // namespace dbpg::http
