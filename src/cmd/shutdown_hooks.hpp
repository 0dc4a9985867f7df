#pragma once
// Ordered, time-limited shutdown hooks. Hooks of one order run concurrently;
// orders run one after another, lowest first. Each hook gets a fresh context
// that ends after its limit; a hook past its limit is reported and left running.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"

namespace dbpg::cmd {

struct ShutdownHook {
  int order = 0;
  std::string name;
  std::chrono::nanoseconds limit{};
  // Kept alive until its coroutine ends, even past the time limit.
  std::function<boost::asio::awaitable<void>(core::Context)> fn;

  // component: "<name>" (order: <order>)
  [[nodiscard]] std::string Describe() const;
};

class ShutdownHooks {
 public:
  // Receives one line per hook outcome.
  using Report = std::function<void(const std::string&)>;

  void Add(ShutdownHook hook);

  // Runs every hook; returns when each has finished, failed or timed out.
  [[nodiscard]] boost::asio::awaitable<void> RunAll(Report report) const;

 private:
  [[nodiscard]] std::vector<std::shared_ptr<const ShutdownHook>> Snapshot() const;

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const ShutdownHook>> hooks_;
};

}  // namespace dbpg::cmd
