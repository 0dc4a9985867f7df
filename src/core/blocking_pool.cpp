#include "core/blocking_pool.hpp"

#include <algorithm>
#include <thread>

namespace dbpg::core {

namespace {
// Workers mostly sleep in network calls, so more than the CPU count.
std::size_t PoolSize() { return std::max<std::size_t>(8, 4 * std::max(1u, std::thread::hardware_concurrency())); }
}  // namespace

BlockingPool::BlockingPool() : pool_(PoolSize()) {}

BlockingPool& BlockingPool::Instance() {
  static BlockingPool pool;
  return pool;
}

void BlockingPool::Post(std::function<void()> fn) { boost::asio::post(pool_, std::move(fn)); }

void BlockingPool::Stop() {
  pool_.stop();
  pool_.join();
}

}  // namespace dbpg::core
