/*
 * Runs shutdown hooks on an Asio loop and checks their order, their limits and the lines reported
 * for them, then how Terminator ties them to signals. Hooks are grouped by order number: one group
 * runs concurrently, and the next starts when each hook of the group has finished, failed or run
 * out of time. Terminator::Wait suspends until the given context ends and then drains the hooks
 * within a bound of its own. The signal test raises real signals in the test process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cmd/shutdown_hooks.hpp"
#include "cmd/terminator.hpp"
#include "support/coro.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::cmd {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;

using testing::Sleep;

// Hooks left past their limit are dropped, as at process end.
template <class F>
void RunCo(F make) {
  testing::RunCo(std::move(make), testing::kRunLimit, testing::AfterDone::kStop);
}

// A hook that records its start and end around a pause.
asio::awaitable<void> Recorded(std::vector<std::string>* events, std::string name, std::chrono::milliseconds pause) {
  // The vector is reached through a plain pointer and must outlive the coroutine, while the name
  // is taken by value and lives in the coroutine frame across the pause.
  events->push_back(name + " start");
  co_await Sleep(pause);
  events->push_back(name + " end");
}

// A hook that ends only when the test lets it, so that it outlasts any bound
// under test however slow the machine.
asio::awaitable<void> HeldUntil(core::Context released) { co_await released.Wait(); }

// The limit bounds this one hook. The bound given to Terminator::Wait is separate and covers the
// drain as a whole.
ShutdownHook Hook(int order, std::string name, std::chrono::nanoseconds limit,
                  std::function<asio::awaitable<void>(core::Context)> fn) {
  return ShutdownHook{order, std::move(name), limit, std::move(fn)};
}

TEST(ShutdownHooks, OrdersRunAscendingAndHooksOfOneOrderTogether) {
  std::vector<std::string> events, lines;
  ShutdownHooks hooks;
  // Added as c, a, b, so that the order number and not the sequence of adding must decide. Within
  // order 1, b pauses 10ms and a 30ms, so b ends first, and c may start only after "a end".
  hooks.Add(Hook(2, "c", 1s, [&](core::Context) { return Recorded(&events, "c", 1ms); }));
  hooks.Add(Hook(1, "a", 1s, [&](core::Context) { return Recorded(&events, "a", 30ms); }));
  hooks.Add(Hook(1, "b", 1s, [&](core::Context) { return Recorded(&events, "b", 10ms); }));
  RunCo([&]() -> asio::awaitable<void> {
    ShutdownHooks::Report report = [&](const std::string& l) { lines.push_back(l); };
    co_await hooks.RunAll(report);
  });
  EXPECT_THAT(events, ElementsAre("a start", "b start", "b end", "a end", "c start", "c end"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[2], ContainsRegex(R"(^registered hook finished termination in [0-9.]+(ms|µs|s) )"
                                      R"(\(out of maximum 1s\) for component: "c" \(order: 2\)$)"));
}

TEST(ShutdownHooks, ReportsTimeoutsAndFailuresAndGoesOn) {
  std::vector<std::string> lines;
  bool later_ran = false;
  // Copies of a context share one state, so cancelling this one after RunAll ends the wait in the
  // hook's captured copy.
  const auto release = core::Context::Background().WithCancel();
  ShutdownHooks hooks;
  hooks.Add(Hook(1, "slow", 20ms, [release](core::Context) { return HeldUntil(release); }));
  hooks.Add(Hook(1, "bad", 1s, [](core::Context) -> asio::awaitable<void> {
    co_await Sleep(1ms);
    throw std::runtime_error("boom");
  }));
  // Without co_await or co_return this lambda is an ordinary function, so it throws while being
  // called, before there is an awaitable. The hook "bad" throws from inside a running coroutine,
  // and both ways must end in a report line.
  hooks.Add(Hook(1, "bad-at-once", 1s, [](core::Context) -> asio::awaitable<void> { throw std::logic_error("no"); }));
  hooks.Add(Hook(3, "later", 1s, [&](core::Context ctx) -> asio::awaitable<void> {
    // The timeout in order 1 must not reach this hook: its context is still live and carries a
    // deadline.
    later_ran = !ctx.Done() && ctx.Deadline().has_value();
    co_return;
  }));
  RunCo([&]() -> asio::awaitable<void> {
    ShutdownHooks::Report report = [&](const std::string& l) { lines.push_back(l); };
    co_await hooks.RunAll(report);
    release.Cancel();
  });
  ASSERT_EQ(lines.size(), 4u);
  // Hooks of order 1 end at different times, so their lines are found by name and not by position.
  // The closing quote in the search text keeps "bad" from matching "bad-at-once".
  auto line_of = [&](const std::string& name) {
    for (const auto& l : lines) {
      if (l.find("component: \"" + name + "\"") != std::string::npos) return l;
    }
    return std::string();
  };
  EXPECT_EQ(line_of("slow"), R"(registered hook timed out after 20ms for component: "slow" (order: 1))");
  EXPECT_THAT(line_of("bad"), ContainsRegex(R"(^registered hook panicked after [0-9.]+(ms|µs|ns) for )"
                                            R"(component: "bad" \(order: 1\), recovered: boom$)"));
  EXPECT_THAT(line_of("bad-at-once"), ContainsRegex(R"(component: "bad-at-once" \(order: 1\), recovered: no$)"));
  EXPECT_THAT(lines[3], ContainsRegex(R"(^registered hook finished .* for component: "later" \(order: 3\)$)"));
  EXPECT_TRUE(later_ran);
}

TEST(Terminator, SignalsEndTheContextAndASecondOneIsAbsorbed) {
  RunCo([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Must exist before the SIGTERM below, whose default action would end the test process.
    Terminator term(ex, core::Context::Background());
    bool hook_ran = false;
    term.AddHook(Hook(2, "h", 1s, [&hook_ran](core::Context) -> asio::awaitable<void> {
      std::raise(SIGINT);  // during the drain: must neither kill nor shorten it
      co_await Sleep(20ms);
      hook_ran = true;
    }));
    std::raise(SIGTERM);
    // Waits on the terminator's own context, which the signal ends. The 5s bound leaves ample room
    // for a hook that sleeps 20ms.
    auto r = co_await term.Wait(term.Ctx(), 5s);
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(term.Ctx().Done());
    EXPECT_TRUE(hook_ran);
  });
}

TEST(Terminator, WaitFailsWhenHooksOutlastTheBound) {
  RunCo([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    Terminator term(ex, core::Context::Background());
    const auto release = core::Context::Background().WithCancel();
    // The hook's own limit of 10s lies far beyond the 50ms given to Wait, so it is the bound of
    // Wait that strikes.
    term.AddHook(Hook(1, "stuck", 10s, [release](core::Context) { return HeldUntil(release); }));
    auto done = core::Context::Background().WithCancel();
    done.Cancel();
    auto r = co_await term.Wait(done, 50ms);
    EXPECT_FALSE(term.Ctx().Done());  // no signal: only the given context ended
    EXPECT_FALSE(r.has_value());
    // The ASSERT macros contain a plain return, which a coroutine may not have, so the access to
    // error() is guarded by an if.
    if (!r) {
      EXPECT_EQ(r.error().What(), "termination timed out after 50ms");
    }
    release.Cancel();
  });
}

}  // namespace
}  // namespace dbpg::cmd
