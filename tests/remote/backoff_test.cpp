/*
 * Checks the waits between retries, first as a pure function of the maximum delay and the call
 * number, then through the Backoff object that counts its own calls. The waits follow a sigmoid
 * centred on call 15: one second at first, half the maximum in the middle, then close to the
 * maximum. Most tests pass in a recording sleep, so dozens of calls take no real time. The last
 * one leaves the real timer in place and cancels the context during the wait.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "remote/tools/backoff.hpp"
#include "remote_test_support.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::remotetest {
namespace {

// Whole-second waits of calls n = 10 … 20, for maximum delays of 15 s and 5 s.
constexpr int kWaits15[] = {2, 2, 3, 5, 6, 8, 10, 11, 13, 14, 14};
// Index 0 stands for n = 10, so both tables are read at n - 10.
constexpr int kWaits5[] = {1, 1, 1, 2, 2, 3, 4, 4, 5, 5, 5};

// The expected values match max / (1 + e^(-0.5 (n - 15))), cut to whole seconds, plus one. For a
// maximum of 15 and n = 15 that is 7.5, cut to 7, giving 8. Up to n = 88 the quotient stays just
// under the maximum, so the result equals the maximum.
TEST(SigmoidDelay, FollowsTheTablesOfWaits) {
  for (int n = 0; n <= 120; ++n) {
    int want15 = 1, want5 = 1;
    if (n >= 10 && n <= 20) {
      want15 = kWaits15[n - 10];
      want5 = kWaits5[n - 10];
    } else if (n > 20 && n <= 88) {
      want15 = 15;
      want5 = 5;
    } else if (n >= 89) {
      // e^(-0.5 (n - 15)) vanishes beside 1: the maximum plus one second.
      want15 = 16;
      want5 = 6;
    }
    EXPECT_EQ(remote::tools::SigmoidDelay(15, n).count(), want15) << "n=" << n;
    EXPECT_EQ(remote::tools::SigmoidDelay(5, n).count(), want5) << "n=" << n;
  }
}

// At n = 0 the divisor is 1 + e^7.5, about 1809.04. A maximum of 1809 gives slightly less than 1
// and so one second, while 1810 passes 1 and gives two. A maximum below one second still waits a
// full second.
TEST(SigmoidDelay, FirstWaitIsOneSecondBelow1809SecondsMaximum) {
  EXPECT_EQ(remote::tools::SigmoidDelay(1809, 0), 1s);
  EXPECT_EQ(remote::tools::SigmoidDelay(1810, 0), 2s);
  EXPECT_EQ(remote::tools::SigmoidDelay(0.5, 0), 1s);
}

// Calls BackoffRetry `calls` times with recorded (not real) waits.
std::vector<int> Retry(remote::tools::Backoff& b, int calls) {
  // The backoff and the count go in as parameters, which the coroutine frame keeps. Failed calls
  // are returned by index, so an empty result means that each call succeeded.
  return RunCo([](remote::tools::Backoff& bo, int n) -> asio::awaitable<std::vector<int>> {
    std::vector<int> failures;
    for (int i = 0; i < n; ++i) {
      if (auto r = co_await bo.BackoffRetry(core::Context::Background()); !r) failures.push_back(i);
    }
    co_return failures;
  }(b, calls));
}

TEST(BackoffRetry, WaitsAlongTheCurveAndLogsEachWait) {
  auto logger = std::make_shared<CaptureLogger>();
  RecordedWaits waits;
  auto backoff = remote::tools::NewBackoff(
      15s, {remote::tools::BackoffWithLogger(logger), remote::tools::BackoffWithSleep(waits.Sleep())});
  EXPECT_TRUE(Retry(*backoff, 16).empty());
  // The object numbers its calls from 0: ten waits of one second for n = 0 to 9, then the first
  // six entries of the 15-second table.
  const std::vector<int> want{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 5, 6, 8};
  EXPECT_EQ(waits.Waits(), want);
  const auto lines = logger->Lines();
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines.front().level, observability::Level::Info);
  EXPECT_EQ(lines.front().message, "Retrying in 1s\n");
  EXPECT_EQ(lines.back().message, "Retrying in 8s\n");
}

TEST(BackoffRetry, LongWaitsPrintMinutes) {
  auto logger = std::make_shared<CaptureLogger>();
  RecordedWaits waits;
  auto backoff = remote::tools::NewBackoff(
      59s, {remote::tools::BackoffWithLogger(logger), remote::tools::BackoffWithSleep(waits.Sleep())});
  // The 90th call has n = 89, where the curve reaches its maximum exactly, so the wait is 59 + 1 =
  // 60 seconds and prints as 1m0s.
  EXPECT_TRUE(Retry(*backoff, 90).empty());
  EXPECT_EQ(waits.Waits().back(), 60);
  EXPECT_EQ(logger->Lines().back().message, "Retrying in 1m0s\n");
}

TEST(BackoffRetry, WithoutLoggerLogsNothing) {
  RecordedWaits waits;
  auto backoff = remote::tools::NewBackoff(
      5s, {remote::tools::BackoffWithLogger(nullptr), remote::tools::BackoffWithSleep(waits.Sleep())});
  EXPECT_TRUE(Retry(*backoff, 2).empty());
  EXPECT_EQ(waits.Waits().size(), 2u);
}

TEST(BackoffRetry, EndingContextStopsTheRealWaitAtOnce) {
  // No sleep is passed, so the first wait is a real one of one second. The cancel comes after 20
  // ms; if it were ignored, the call would succeed and the error below would be empty.
  auto backoff = remote::tools::NewBackoff(15s, {remote::tools::BackoffWithLogger(nullptr)});
  auto err = RunCo([](remote::tools::Backoff& b) -> asio::awaitable<core::Error> {
    core::Context ctx = core::Context::Background().WithCancel();
    auto cancel = [ctx]() -> asio::awaitable<void> {
      co_await Pause(20ms);
      ctx.Cancel();
    };
    // The cancelling coroutine has to be started before the wait, which suspends this one. Handing
    // over the lambda itself, not the result of calling it, lets co_spawn keep the captured
    // context alive.
    asio::co_spawn(co_await asio::this_coro::executor, std::move(cancel), asio::detached);
    auto r = co_await b.BackoffRetry(ctx);
    co_return r ? core::Error{} : r.error();
  }(*backoff));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.What(), "tools sigmoidBackoff BackoffRetry Done failed: context canceled");
  // The cause stays recognisable through the added message text.
  EXPECT_TRUE(err.Is(core::Canceled()));
}

}  // namespace
}  // namespace dbpg::remotetest
