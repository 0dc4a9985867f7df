/*
 * Runs registered hooks in ascending order groups and reports how each one ended. RunAll works on
 * a sorted snapshot and gives each group of equal order a TaskGroup of its own, which it awaits
 * before starting the next. Within a group, RunOne races a hook against its time limit. The hook
 * itself runs detached, so a late one cannot hold up the groups after it.
 */
#include "cmd/shutdown_hooks.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/duration_text.hpp"
#include "core/task_group.hpp"

namespace asio = boost::asio;

namespace dbpg::cmd {

namespace {

// Escapes quotes, backslashes and control bytes, so a name cannot break a report line: a newline
// becomes \x0a. The loop variable is unsigned because bytes from 0x80 up would be negative as
// signed char and pass for control bytes.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

// What a hook left behind; shared with its completion handler.
struct Outcome {
  core::Context finished = core::Context::Background().WithCancel();
  std::optional<std::string> failure;
};

// The hook receives the limit as its context and can stop by itself when that ends. Failure and
// timeout are only reported: the result is a success either way, so one bad hook does not fail its
// group.
asio::awaitable<core::Result<void>> RunOne(std::shared_ptr<const ShutdownHook> hook, ShutdownHooks::Report report) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  const auto start = std::chrono::steady_clock::now();
  auto limit = core::Context::Background().WithTimeout(ex, hook->limit);
  auto outcome = std::make_shared<Outcome>();
  // The handler keeps the hook (and what its function captured) alive while it runs.
  auto on_end = [outcome, hook](std::exception_ptr e) {
    if (e) outcome->failure = Describe(e);
    outcome->finished.Cancel();
  };
  // The function may throw before it returns a coroutine; that is recorded through the same
  // handler, and work stays empty so nothing is spawned.
  std::optional<asio::awaitable<void>> work;
  try {
    work.emplace(hook->fn(limit));
  } catch (...) {
    on_end(std::current_exception());
  }
  if (work) asio::co_spawn(ex, std::move(*work), std::move(on_end));
  co_await (outcome->finished.Wait() || limit.Wait());
  const auto took = core::DurationText(std::chrono::steady_clock::now() - start);
  // Completion is tested first, so a hook that finishes just as its limit expires is not reported
  // as timed out.
  if (!outcome->finished.Done()) {
    report(fmt::format("registered hook timed out after {} for {}", core::DurationText(hook->limit), hook->Describe()));
  } else if (outcome->failure) {
    report(fmt::format("registered hook panicked after {} for {}, recovered: {}", took, hook->Describe(),
                       *outcome->failure));
  } else {
    report(fmt::format("registered hook finished termination in {} (out of maximum {}) for {}", took,
                       core::DurationText(hook->limit), hook->Describe()));
  }
  co_return core::Result<void>{};
}

}  // namespace

std::string ShutdownHook::Describe() const { return fmt::format("component: {} (order: {})", Quoted(name), order); }

void ShutdownHooks::Add(ShutdownHook hook) {
  std::lock_guard lock(mu_);
  hooks_.push_back(std::make_shared<const ShutdownHook>(std::move(hook)));
}

std::vector<std::shared_ptr<const ShutdownHook>> ShutdownHooks::Snapshot() const {
  std::lock_guard lock(mu_);
  // The copy lets RunAll proceed without the lock; hooks added later are not part of that run. The
  // stable sort keeps hooks of equal order as they were added.
  auto hooks = hooks_;
  std::ranges::stable_sort(hooks, {}, [](const auto& h) { return h->order; });
  return hooks;
}

asio::awaitable<void> ShutdownHooks::RunAll(Report report) const {
  auto ex = co_await asio::this_coro::executor;
  const auto hooks = Snapshot();
  for (auto first = hooks.begin(); first != hooks.end();) {
    // Finds the end of the run of equal orders: orders 1, 1, 2 give one group of two hooks, then
    // one group of one.
    auto last = std::find_if(first, hooks.end(), [&](const auto& h) { return h->order != (*first)->order; });
    core::TaskGroup group(ex, core::Context::Background());
    for (auto it = first; it != last; ++it) group.Go(RunOne(*it, report));
    (void)co_await group.Wait();
    first = last;
  }
}

}  // namespace dbpg::cmd
