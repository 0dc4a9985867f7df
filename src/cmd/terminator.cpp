/*
 * Turns SIGINT and SIGTERM into cancellation of a context and, once the context given to Wait is
 * done, runs the shutdown hooks under an overall bound. The constructor spawns the signal watch
 * and the destructor ends it. Watch and hook runner hold shared pointers or copies, not the
 * Terminator itself, so either may still be running when it is destroyed.
 */
#include "cmd/terminator.hpp"

#include <csignal>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/duration_text.hpp"
#include "observability/system_logger.hpp"

namespace asio = boost::asio;

namespace dbpg::cmd {

struct Terminator::State {
  State(asio::any_io_executor ex, const core::Context& parent)
      : ex(ex), ctx(parent.WithCancel()), signals(std::make_shared<asio::signal_set>(ex, SIGINT, SIGTERM)) {}

  asio::any_io_executor ex;
  core::Context ctx;
  std::shared_ptr<asio::signal_set> signals;
  ShutdownHooks hooks;
};

namespace {

// The loop waits again after each signal, so the handler stays installed during the drain.
// as_tuple delivers a cancelled wait as an error code instead of an exception.
asio::awaitable<void> WatchSignals(std::shared_ptr<asio::signal_set> signals, core::Context ctx) {
  for (;;) {
    auto [ec, signo] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // the terminator went away
    ctx.Cancel(core::Error::New(fmt::format("received signal {}", signo)));
  }
}

// Owns the state, so the hook list survives a Terminator destroyed after a timeout. Cancelling
// done is what tells Wait that the last group has ended.
asio::awaitable<void> RunHooks(std::shared_ptr<Terminator::State> state, core::Context done) {
  const core::Context log_ctx = state->ctx;
  ShutdownHooks::Report report = [log_ctx](const std::string& line) {
    observability::Logger().InfofWithCtx(log_ctx, "{}", line);
  };
  co_await state->hooks.RunAll(report);
  done.Cancel();
}

}  // namespace

Terminator::Terminator(asio::any_io_executor ex, const core::Context& parent)
    : state_(std::make_shared<State>(std::move(ex), parent)) {
  asio::co_spawn(state_->ex, WatchSignals(state_->signals, state_->ctx), asio::detached);
}

Terminator::~Terminator() {
  boost::system::error_code ignored;
  state_->signals->cancel(ignored);
}

const core::Context& Terminator::Ctx() const { return state_->ctx; }

void Terminator::AddHook(ShutdownHook hook) { state_->hooks.Add(std::move(hook)); }

asio::awaitable<core::Result<void>> Terminator::Wait(core::Context ctx, std::chrono::nanoseconds bound) {
  using namespace asio::experimental::awaitable_operators;
  // The bound starts counting only here, when the run is over, not when Wait is called.
  co_await ctx.Wait();
  auto ex = co_await asio::this_coro::executor;
  auto deadline = core::Context::Background().WithTimeout(ex, bound);
  auto hooks_done = core::Context::Background().WithCancel();
  // Detached so that hooks past the bound cannot hold the caller.
  asio::co_spawn(ex, RunHooks(state_, hooks_done), asio::detached);
  co_await (hooks_done.Wait() || deadline.Wait());
  // Hooks that finish together with the deadline count as done; otherwise the caller gets the
  // failure while they keep running.
  if (!hooks_done.Done())
    co_return core::Fail(fmt::format("termination timed out after {}", core::DurationText(bound)));
  co_return core::Result<void>{};
}

}  // namespace dbpg::cmd
