#include "core/blocking_pool.hpp"

#include <algorithm>
#include <thread>

namespace dbpg::core {

namespace {
std::size_t Cores() { return std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads) {}

BlockingPool& BlockingPool::Instance() {
  // Workers mostly sleep in system calls, so more than the CPU count.
  static BlockingPool pool(std::max<std::size_t>(8, 4 * Cores()));
  return pool;
}

void BlockingPool::Post(std::function<void()> fn) { boost::asio::post(pool_, std::move(fn)); }

void BlockingPool::Stop() {
  pool_.stop();
  pool_.join();
}

}  // namespace dbpg::core
