#pragma once
// A real http::Exchange over a recording transport, a way to run a handler
// coroutine to its end, and a log hook that keeps what was logged.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/context.hpp"
#include "http/exchange.hpp"
#include "observability/hook.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::testing {

class RecordingTransport : public http::ResponseTransport {
 public:
  boost::asio::awaitable<core::Result<void>> SendHead(
      int status, const std::vector<std::pair<std::string, std::string>>& headers) override {
    head_status = status;
    head_headers = headers;
    co_return core::Result<void>{};
  }
  boost::asio::awaitable<core::Result<void>> SendChunk(std::string_view data) override {
    if (chunks.size() >= fail_after_chunks) co_return core::Fail("write: broken pipe");
    chunks.emplace_back(data);
    co_return core::Result<void>{};
  }
  [[nodiscard]] bool ClientGone() const override { return gone; }

  int head_status = 0;
  std::vector<std::pair<std::string, std::string>> head_headers;
  std::vector<std::string> chunks;
  std::size_t fail_after_chunks = static_cast<std::size_t>(-1);
  bool gone = false;
};

struct TestExchange {
  explicit TestExchange(std::string body, core::Context ctx = core::Context::Background(), std::string method = "POST")
      : ex(http::Request{.method = std::move(method), .body = std::move(body)}, std::move(ctx), &transport) {}

  [[nodiscard]] std::string Header(std::string_view name) const {
    for (const auto& [k, v] : ex.ResponseHeaders())
      if (k == name) return v;
    return {};
  }

  RecordingTransport transport;
  http::Exchange ex;
};

// Runs the coroutine made by `make` on a fresh io_context until everything ends.
template <class F>
void Run(F make) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, make(), boost::asio::use_future);
  io.run();
  done.get();  // rethrows what escaped the coroutine
}

class LogCapture : public observability::Hook {
 public:
  core::Result<void> Fire(const observability::Entry& entry) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(entry.level, entry.message);
    return {};
  }
  std::vector<std::pair<observability::Level, std::string>> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // Makes a capture the process logger's only output.
  static std::shared_ptr<LogCapture> Install() {
    auto hook = std::make_shared<LogCapture>();
    observability::InitLogger("database-postgres", 0, 6, {hook});
    return hook;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<observability::Level, std::string>> lines_;
};

}  // namespace dbpg::testing
