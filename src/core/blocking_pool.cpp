/*
 * Pairs an Asio thread pool with a stopped flag under one mutex, so no work is posted once
 * stopping begins.
 */
#include "core/blocking_pool.hpp"

namespace dbpg::core {

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads) {}

BlockingPool::~BlockingPool() { Stop(); }

bool BlockingPool::Post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  boost::asio::post(pool_, std::move(fn));
  return true;
}

void BlockingPool::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  // Joined without the lock, since running work may call Post and would otherwise deadlock.
  pool_.stop();
  pool_.join();
}

}  // namespace dbpg::core
