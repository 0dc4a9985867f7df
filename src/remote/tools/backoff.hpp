#pragma once
// Retry delays along a logistic curve: 1 s for the first attempts, half the
// maximum around the 16th, the maximum (plus 1 s) later on.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "remote/logger.hpp"

namespace dbpg::remote::tools {

class Backoff {
 public:
  virtual ~Backoff() = default;
  // Waits the next delay; fails (wrapped "tools sigmoidBackoff BackoffRetry
  // Done failed") when ctx ends first.
  virtual boost::asio::awaitable<core::Result<void>> BackoffRetry(core::Context ctx) = 0;
};

// The wait after `attempts` earlier waits: maxTimeout / (1 + e^(-0.5 (n - 15))) + 1
// seconds, cut to whole seconds.
[[nodiscard]] std::chrono::seconds SigmoidDelay(double max_timeout_seconds, double attempts);

// Waits `wait` or until ctx ends (then fails with ctx.Err()).
using Sleep = std::function<boost::asio::awaitable<core::Result<void>>(core::Context ctx, std::chrono::seconds wait)>;

struct BackoffSettings {
  std::shared_ptr<const Logger> logger = DefaultLogger();  // none: nothing is logged
  Sleep sleep;                                             // none: a timer
};

using BackoffOption = std::function<void(BackoffSettings&)>;

BackoffOption BackoffWithLogger(std::shared_ptr<const Logger> logger);
// Replaces the real waiting, for hosts that keep their own time.
BackoffOption BackoffWithSleep(Sleep sleep);

// A fresh curve (no attempts yet) with maximum delay max_delay.
std::unique_ptr<Backoff> NewBackoff(std::chrono::nanoseconds max_delay, const std::vector<BackoffOption>& options = {});

}  // namespace dbpg::remote::tools
