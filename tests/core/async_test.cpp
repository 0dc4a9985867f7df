/*
 * Exercises the parts used for asynchronous work: cancellable contexts, a channel, a task group
 * and a thread pool for blocking calls. The context ties them together: sends, group tasks and
 * pool work are bound to one, and they stop waiting when it ends. A failure that comes from the
 * context carries its error, either Canceled or DeadlineExceeded. Tests that suspend run inside
 * RunCo, while plain cancellation is checked without a loop.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/blocking_pool.hpp"
#include "core/chan.hpp"
#include "core/context.hpp"
#include "core/task_group.hpp"
#include "support/coro.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::core {
namespace {

using testing::RunCo;
using testing::Sleep;

TEST(Context, CancellingParentCancelsChildrenWithItsCause) {
  auto parent = Context::Background().WithCancel();
  auto child = parent.WithValue("k", 5).WithCancel();
  auto cause = Error::New("signal received");
  // Err tells how a context ended and Cause tells why. Both pass through the value context in
  // between, so the child reports Canceled with the parent's own error as cause.
  parent.Cancel(cause);
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err(), Canceled());
  EXPECT_EQ(child.Cause(), cause);
  EXPECT_EQ(*child.Value<int>("k"), 5);
  // A value is found by key and type together: asking for the int as a string gives null, not a
  // conversion.
  EXPECT_EQ(child.Value<std::string>("k"), nullptr);
}

TEST(Context, ChildCancelLeavesParentRunning) {
  auto parent = Context::Background().WithCancel();
  auto child = parent.WithCancel();
  // Cancelling passes from parent to child and not back.
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(Context::Background().Done());
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  RunCo([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto ctx = Context::Background().WithTimeout(ex, 20ms);
    EXPECT_TRUE(ctx.Deadline().has_value());
    co_await ctx.Wait();
    EXPECT_EQ(ctx.Err(), DeadlineExceeded());
  });
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  RunCo([]() -> asio::awaitable<void> {
    auto ctx = Context::Background().WithCancel();
    // The thread holds a copy that shares its state with ctx, so Cancel must wake the suspended
    // coroutine from outside the loop's thread.
    std::thread t([ctx] {
      std::this_thread::sleep_for(20ms);
      ctx.Cancel();
    });
    co_await ctx.Wait();
    t.join();
    EXPECT_TRUE(ctx.Done());
  });
}

TEST(Chan, HandsOverWithoutBuffer) {
  RunCo([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto ch = std::make_shared<Chan<int>>(ex);
    std::atomic<int> sent{0};
    auto producer = [ch, &sent]() -> asio::awaitable<void> {
      for (int i = 0; i < 3; ++i) {
        auto r = co_await ch->Send(Context::Background(), i);
        EXPECT_TRUE(r);
        sent = i + 1;
      }
    };
    // co_spawn gets the lambda itself and not the result of calling it, so it keeps the captures
    // alive while the detached coroutine runs.
    asio::co_spawn(ex, producer, asio::detached);
    co_await Sleep(20ms);
    // The producer has had 20ms and is still held in its first Send, because without a buffer a
    // send completes only when a receiver takes the value.
    EXPECT_EQ(sent, 0);  // nobody received yet
    for (int i = 0; i < 3; ++i) {
      auto v = co_await ch->Receive(Context::Background());
      EXPECT_EQ(*v, i);
    }
  });
}

TEST(Chan, SendReturnsWhenContextEnds) {
  RunCo([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    Chan<int> ch(ex);
    // There is no receiver, so only the deadline can end the Send.
    auto ctx = Context::Background().WithTimeout(ex, 30ms);
    auto r = co_await ch.Send(ctx, 1);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error(), DeadlineExceeded());
    }
  });
}

TEST(TaskGroup, FirstFailureCancelsTheOthers) {
  RunCo([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    TaskGroup group(ex, Context::Background());
    auto boom = Error::New("boom");
    auto failing = [boom]() -> asio::awaitable<Result<void>> {
      co_await Sleep(10ms);
      co_return Fail(boom);
    };
    auto waiting = [ctx = group.Ctx()]() -> asio::awaitable<Result<void>> {
      co_await ctx.Wait();
      co_return Fail(ctx.Err());
    };
    // Go gets awaitables made by calling the lambdas, whose captures stay in the lambda objects.
    // Both objects must therefore live until Wait returns.
    group.Go(failing());
    group.Go(waiting());
    // After 10ms the first task fails and the group cancels its context, which lets the second
    // task end with an error too. Wait reports the first failure, boom, and not the cancellation
    // that followed from it.
    auto r = co_await group.Wait();
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error(), boom);
    }
    EXPECT_EQ(group.Ctx().Cause(), boom);
  });
}

TEST(BlockingPool, RunsOffThreadAndAbandonsOnContextEnd) {
  // Declared outside the coroutine, so the pool is still there while the abandoned job below
  // sleeps on.
  BlockingPool pool(1);
  RunCo([&pool]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto me = std::this_thread::get_id();
    auto r =
        co_await pool.Run(Context::Background(), [me]() -> Result<bool> { return std::this_thread::get_id() != me; });
    EXPECT_TRUE(*r);
    auto ctx = Context::Background().WithTimeout(ex, 20ms);
    // Run returns after about 20ms, but a running function cannot be interrupted and sleeps out
    // its 200ms. Such work must not refer to locals of a caller that may have gone on.
    auto slow = co_await pool.Run(ctx, []() -> Result<int> {
      std::this_thread::sleep_for(200ms);
      return 1;
    });
    EXPECT_FALSE(slow);
    if (!slow) {
      EXPECT_EQ(slow.error(), DeadlineExceeded());
    }
  });
}

// Stopped at shutdown by its owner: later work is refused, never left waiting.
TEST(BlockingPool, RefusesWorkOnceStopped) {
  BlockingPool pool(1);
  pool.Stop();
  EXPECT_FALSE(pool.Post([] {}));
  RunCo([&pool]() -> asio::awaitable<void> {
    // The refusal reaches a waiting coroutine as a failed result, since a job that never runs
    // could not resume it.
    auto r = co_await pool.Run(Context::Background(), []() -> Result<int> { return 1; });
    EXPECT_FALSE(r);
  });
}

}  // namespace
}  // namespace dbpg::core
