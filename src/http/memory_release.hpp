#pragma once
// Hands freed heap memory back to the system a moment after the server has
// gone quiet. The allocator keeps what a burst of requests freed (many arenas,
// holes below the top of each heap), so without this the peak of a burst
// would stay resident for good.

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace dbpg::core {
class BlockingPool;
}

namespace dbpg::http {

class MemoryRelease {
 public:
  // The release itself runs on `blocking`.
  MemoryRelease(boost::asio::any_io_executor ex, std::shared_ptr<core::BlockingPool> blocking,
                std::chrono::milliseconds quiet);
  ~MemoryRelease();
  MemoryRelease(const MemoryRelease&) = delete;
  MemoryRelease& operator=(const MemoryRelease&) = delete;

  // A request started / ended. When the last one ends and none starts for
  // `quiet`, free memory is released on the blocking pool.
  void Busy();
  void Idle();

  // Drops the pending timer.
  void Stop();

  // How many releases ran (for tests).
  [[nodiscard]] int Releases() const;

 private:
  // Shared with the timer's handler, which may run after this object is gone
  // (the event loop outlives it).
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dbpg::http
