#pragma once
// Drives coroutines from a test's thread on an event loop of their own.

#include <chrono>
#include <exception>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dbpg::testing {

// What happens to work the coroutine leaves behind once it has finished.
enum class AfterDone {
  kRunOut,  // the loop runs on until nothing is left (or the limit)
  kStop,    // the loop stops at once and the rest is dropped
};

// Upper bound for a test's coroutine; never a speed requirement.
inline constexpr std::chrono::seconds kRunLimit{60};

// Runs the coroutine made by `make` to completion on a fresh single-threaded
// loop; fails the test when it does not finish within `limit`, and rethrows
// what escaped it.
template <class F>
void RunCo(F make, std::chrono::seconds limit = kRunLimit, AfterDone after = AfterDone::kRunOut) {
  boost::asio::io_context io;
  bool finished = false;
  auto body = [&]() -> boost::asio::awaitable<void> {
    co_await make();
    finished = true;
    if (after == AfterDone::kStop) io.stop();
  };
  boost::asio::co_spawn(io, body, [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run_for(limit);
  ASSERT_TRUE(finished);
}

inline boost::asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

}  // namespace dbpg::testing
