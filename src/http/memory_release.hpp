#pragma once
// Hands freed heap memory back to the system a moment after the server has
// gone quiet. The allocator keeps what a burst of requests freed (many arenas,
// holes below the top of each heap), so without this the peak of a burst
// would stay resident for good.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>

namespace dbpg::http {

class MemoryRelease {
 public:
  MemoryRelease(boost::asio::any_io_executor ex, std::chrono::milliseconds quiet);
  ~MemoryRelease();
  MemoryRelease(const MemoryRelease&) = delete;
  MemoryRelease& operator=(const MemoryRelease&) = delete;

  // A request started / ended. When the last one ends and none starts for
  // `quiet`, free memory is released on the blocking pool.
  void Busy();
  void Idle();

  // Drops the pending timer; call before the executor's context goes away.
  void Stop();

  // How many releases ran (for tests).
  [[nodiscard]] int Releases() const { return releases_->load(); }

 private:
  struct Timer;
  void Arm();

  std::chrono::milliseconds quiet_;
  std::atomic<int> active_{0};
  std::mutex mu_;
  std::unique_ptr<Timer> timer_;
  bool armed_ = false;
  std::shared_ptr<std::atomic<int>> releases_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace dbpg::http
