#pragma once
// Helpers of the platform-client tests: running a coroutine to its end, a
// logger that keeps its lines, a backoff that only pretends to wait.

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "remote/logger.hpp"
#include "remote/tools/backoff.hpp"

namespace dbpg::remotetest {

// Runs aw on a fresh io_context (with `threads` threads) until everything
// spawned on it has finished, and returns aw's value.
template <class T>
T RunCo(boost::asio::awaitable<T> aw, int threads = 1) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
    failure = e;
    if (!e) out.emplace(std::move(v));
  });
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : extra) t.join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

struct LogLine {
  observability::Level level;
  std::string message;
};

class CaptureLogger final : public remote::Logger {
 public:
  void Log(const core::Context&, observability::Level level, std::string message) const override {
    std::lock_guard lock(mu_);
    lines_.push_back({level, std::move(message)});
  }

  [[nodiscard]] std::vector<LogLine> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // Messages at `level` that contain `part`.
  [[nodiscard]] std::vector<std::string> Matching(observability::Level level, const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      if (l.level == level && l.message.find(part) != std::string::npos) out.push_back(l.message);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<LogLine> lines_;
};

// Records each wait the backoff asks for and waits only a millisecond.
class RecordedWaits {
 public:
  remote::tools::Sleep Sleep() {
    return [this](core::Context ctx, std::chrono::seconds wait) -> boost::asio::awaitable<core::Result<void>> {
      {
        std::lock_guard lock(mu_);
        waits_.push_back(static_cast<int>(wait.count()));
      }
      if (ctx.Done()) co_return core::Fail(ctx.Err());
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(1));
      co_await t.async_wait(boost::asio::use_awaitable);
      if (ctx.Done()) co_return core::Fail(ctx.Err());
      co_return core::Result<void>{};
    };
  }

  [[nodiscard]] std::vector<int> Waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<int> waits_;
};

// A short pause inside a coroutine.
inline boost::asio::awaitable<void> Pause(std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

}  // namespace dbpg::remotetest
