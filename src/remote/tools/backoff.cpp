/*
 * Computes retry delays from a logistic curve and waits them out in a coroutine. NewBackoff
 * applies the options to the default settings and builds the object, whose attempt counter grows
 * with each BackoffRetry and is not reset, so starting the curve again takes a new object. A retry
 * works out its delay, posts the log line and then awaits the sleep, which is a timer raced
 * against the context unless an option replaced it.
 */
#include "remote/tools/backoff.hpp"

#include <cmath>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/duration_text.hpp"

namespace asio = boost::asio;

namespace dbpg::remote::tools {

namespace {

constexpr double kSteepness = 0.5;
constexpr double kMidpoint = 15;

asio::awaitable<core::Result<void>> TimerSleep(core::Context ctx, std::chrono::seconds wait) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  // Whichever side finishes first cancels the other; index 0 is the timer, index 1 the context.
  // With as_tuple the timer's error code arrives as a value instead of being thrown.
  auto r = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || ctx.Wait());
  if (r.index() == 1) co_return core::Fail(ctx.Err());
  co_return core::Result<void>{};
}

class sigmoidBackoff final : public Backoff {
 public:
  sigmoidBackoff(double max_timeout, BackoffSettings settings)
      : maxTimeout_(max_timeout), settings_(std::move(settings)) {
    if (!settings_.sleep) settings_.sleep = TimerSleep;
  }

  asio::awaitable<core::Result<void>> BackoffRetry(core::Context ctx) override {
    const std::chrono::seconds wait = SigmoidDelay(maxTimeout_, attempts_);
    // Counted before the wait, so a wait that the context cuts short still moves the curve on.
    attempts_ += 1;
    auto ex = co_await asio::this_coro::executor;
    if (settings_.logger) {
      // The line is written by a task of its own: the wait never waits for logging.
      auto log = [logger = settings_.logger, ctx, text = core::DurationText(wait)] {
        logger->InfofWithCtx(ctx, "Retrying in {}\n", text);
      };
      asio::post(ex, std::move(log));
    }
    auto slept = co_await settings_.sleep(ctx, wait);
    if (!slept) co_return core::Fail(slept.error().Wrap("tools sigmoidBackoff BackoffRetry Done failed"));
    co_return core::Result<void>{};
  }

 private:
  double attempts_ = 0;
  double maxTimeout_;
  BackoffSettings settings_;
};

}  // namespace

std::chrono::seconds SigmoidDelay(double max_timeout_seconds, double attempts) {
  // With a maximum of 60, attempts 0 gives 60 / (1 + e^7.5) + 1, about 1.03, cut to 1 s; attempts
  // 15 gives 60 / 2 + 1 = 31 s; attempts 30 gives about 60.97, cut to 60 s.
  const double d = max_timeout_seconds / (1 + std::exp(-kSteepness * (attempts - kMidpoint))) + 1;
  return std::chrono::seconds(static_cast<std::int64_t>(d));
}

BackoffOption BackoffWithLogger(std::shared_ptr<const Logger> logger) {
  return [logger = std::move(logger)](BackoffSettings& s) { s.logger = logger; };
}

BackoffOption BackoffWithSleep(Sleep sleep) {
  return [sleep = std::move(sleep)](BackoffSettings& s) { s.sleep = sleep; };
}

std::unique_ptr<Backoff> NewBackoff(std::chrono::nanoseconds max_delay, const std::vector<BackoffOption>& options) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(max_delay);
  // Keeps the fraction that the cast to whole seconds drops: 1500 ms becomes 1 + 500000000 / 1e9 =
  // 1.5.
  const double seconds = static_cast<double>(whole.count()) + static_cast<double>((max_delay - whole).count()) / 1e9;
  BackoffSettings settings;
  for (const auto& apply : options) apply(settings);
  return std::make_unique<sigmoidBackoff>(seconds, std::move(settings));
}

}  // namespace dbpg::remote::tools
