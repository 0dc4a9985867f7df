#pragma once
// A real server on an ephemeral loopback port, driven from the test thread,
// and the raw-socket HTTP/1.1 client of the shared test support.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/blocking_pool.hpp"
#include "core/context.hpp"
#include "http/server.hpp"
#include "support/http_client.hpp"
#include "support/io_threads.hpp"

namespace dbpg::http::testing {

using namespace std::chrono_literals;

// Upper bound for waits that must end; never a speed requirement.
inline constexpr auto kPatience = 10s;

// Runs a coroutine to completion on `io` and blocks the calling (test) thread for its result.
template <class T, class F>
T RunOn(boost::asio::io_context& io, F make) {
  auto done = std::make_shared<std::promise<T>>();
  auto body = [done, make = std::move(make)]() mutable -> boost::asio::awaitable<void> {
    done->set_value(co_await make());
  };
  boost::asio::co_spawn(io, std::move(body), boost::asio::detached);
  return done->get_future().get();
}

// The shell's side: an io_context on threads of its own serves, and awaits Start and Shutdown.
class TestServer {
 public:
  explicit TestServer(std::shared_ptr<Router> router, ServerSettings settings = {},
                      core::Context base = core::Context::Background()) {
    settings.host = "127.0.0.1";
    if (settings.port == ServerSettings{}.port) settings.port = 0;  // the default becomes an ephemeral port
    server_ = std::make_shared<Server>(std::move(settings), std::move(router), io(), blocking_);
    auto server = server_;
    auto promise = std::make_shared<std::promise<core::Result<void>>>();
    start_ = promise->get_future().share();
    auto start = [server, promise, base]() -> boost::asio::awaitable<void> {
      promise->set_value(co_await server->Start(base));
    };
    boost::asio::co_spawn(io(), std::move(start), boost::asio::detached);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (server_->BoundPort() == 0 && start_.wait_for(1ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until) {
    }
  }

  ~TestServer() {
    if (start_.wait_for(0s) != std::future_status::ready) (void)Shutdown(kPatience);
    start_.wait_for(kPatience);
    loop_.Stop();
    server_.reset();
  }

  [[nodiscard]] std::uint16_t Port() const { return server_->BoundPort(); }
  Server& server() { return *server_; }
  boost::asio::io_context& io() { return loop_.io(); }

  // Shutdown with a time limit, waited for on the test thread.
  core::Result<void> Shutdown(std::chrono::milliseconds limit) { return ShutdownAsync(limit).get(); }
  std::future<core::Result<void>> ShutdownAsync(std::chrono::milliseconds limit) {
    auto server = server_;
    auto promise = std::make_shared<std::promise<core::Result<void>>>();
    auto fut = promise->get_future();
    auto ex = io().get_executor();
    auto body = [server, promise, limit, ex]() -> boost::asio::awaitable<void> {
      auto ctx = core::Context::Background().WithTimeout(ex, limit);
      promise->set_value(co_await server->Shutdown(ctx));
    };
    boost::asio::co_spawn(io(), std::move(body), boost::asio::detached);
    return fut;
  }

  // What Start returned (waits for it).
  core::Result<void> StartResult() {
    if (start_.wait_for(kPatience) != std::future_status::ready) return core::Fail("Start did not return");
    return start_.get();
  }

 private:
  dbpg::testing::IoThreads loop_{2};
  std::shared_ptr<core::BlockingPool> blocking_ = std::make_shared<core::BlockingPool>(1);
  std::shared_ptr<Server> server_;
  std::shared_future<core::Result<void>> start_;
};

using dbpg::testing::RawClient;
using dbpg::testing::RequestText;
using dbpg::testing::Response;

// One request on a fresh connection.
inline std::optional<Response> Fetch(std::uint16_t port, std::string_view method, std::string_view target,
                                     std::string_view body = {}, std::string_view extra_headers = {}) {
  RawClient c(port);
  return c.Do(method, target, body, extra_headers);
}

// Blocks the test thread until ctx ends (bounded).
inline bool WaitDone(const core::Context& ctx) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!ctx.Done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return ctx.Done();
}

}  // namespace dbpg::http::testing
