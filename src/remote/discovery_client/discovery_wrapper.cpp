/*
 * Runs calls against a service whose base URL is looked up by name and cached. Do takes the
 * address from getURL, hands it to the callback and, after a retryable error, refreshes it through
 * restoreURL before going on. One task at a time runs discoverLoop and writes the address under
 * the exclusive side of urlRM_, while the others wait on the shared side. An empty cachedBaseUrl_
 * means that no address is known.
 */
#include "remote/discovery_client/discovery_wrapper.hpp"

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "wire/server_errors/service_error.hpp"

namespace asio = boost::asio;

namespace dbpg::remote::discovery_client {

namespace {

// Handed to the refresh backoff; the length of a whole refresh is bounded separately, by
// params_.Timeout.
constexpr auto kRestoreMaxDelay = std::chrono::seconds(5);

// Clears the in-progress mark on every way out of a refresh.
struct RestoreMark {
  std::atomic<bool>& flag;
  ~RestoreMark() { flag.store(false); }
};

}  // namespace

DiscoveryOption DiscoveryWithLogger(std::shared_ptr<const remote::Logger> logger) {
  return [logger = std::move(logger)](DiscoveryParams& p) { p.logger = logger; };
}

DiscoveryOption DiscoveryWithTimeout(std::chrono::nanoseconds timeout) {
  return [timeout](DiscoveryParams& p) { p.Timeout = timeout; };
}

DiscoveryOption DiscoveryWithBackoffOptions(std::vector<tools::BackoffOption> options) {
  // Replaces the list instead of adding to it, so of two such options the later one counts.
  return [options = std::move(options)](DiscoveryParams& p) { p.backoff_options = options; };
}

DiscoveryWrapper::DiscoveryWrapper(std::shared_ptr<Interface> client, std::string service_name, DiscoveryParams params)
    : discoveryClient_(std::move(client)), serviceName_(std::move(service_name)), params_(std::move(params)) {}

asio::awaitable<core::Result<void>> DiscoveryWrapper::Do(core::Context ctx, Callback cb) {
  // Keeps the members alive while the coroutine is suspended, even if the caller drops its
  // pointer. The wrapper must therefore be owned by a shared_ptr.
  auto self = shared_from_this();
  core::Error last;
  for (int i = 0; i < kAttempts; ++i) {
    auto url = co_await getURL(ctx);
    if (!url) co_return core::Fail(url.error().Wrap("tools discovery_client DiscoveryWrapper Do getURL failed"));
    Attempt a = co_await cb(ctx, *url);
    last = a.err;
    if (a.err) {
      params_.logger->ErrorfWithCtx(ctx, "tools discovery_client DiscoveryWrapper Do failed [{}/{}]: {}", i, kAttempts,
                                    a.err.What());
      // A final error leaves through the Fail at the end too, so "attempts ended" may follow a
      // single call.
      if (!a.retry) break;
      if (auto r = co_await restoreURL(ctx); !r) {
        co_return core::Fail(r.error().Wrap("tools discovery_client DiscoveryWrapper Do restoreURL failed"));
      }
      continue;
    }
    // Without an error but with retry set, the callback runs again and the address is not
    // refreshed. last is empty then, so three such rounds end as success.
    if (!a.retry) co_return core::Result<void>{};
  }
  if (!last) co_return core::Result<void>{};
  co_return core::Fail(last.Wrap("tools discovery_client DiscoveryWrapper Do failed: attempts ended"));
}

asio::awaitable<core::Result<std::string>> DiscoveryWrapper::readURL(core::Context ctx) {
  auto guard = co_await urlRM_.LockShared(ctx);
  if (!guard) co_return core::Fail(guard.error());
  co_return cachedBaseUrl_;
}

asio::awaitable<core::Result<std::string>> DiscoveryWrapper::getURL(core::Context ctx) {
  for (;;) {
    auto url = co_await readURL(ctx);
    // A failed read returns its error here; only an empty address goes on to a refresh.
    if (!url || !url->empty()) co_return url;
    auto restored = co_await restoreURL(ctx);
    if (!restored) {
      co_return core::Fail(restored.error().Wrap("tools discovery_client DiscoveryWrapper getURL restoreURL failed"));
    }
    // After a refresh of our own the address is what discovery said; after
    // waiting for another task's, it may still be unknown if that one gave up.
    if (*restored) co_return co_await readURL(ctx);
  }
}

asio::awaitable<core::Result<bool>> DiscoveryWrapper::restoreURL(core::Context ctx) {
  // exchange returns the old value, so of several tasks arriving together just one sees false and
  // does the refresh.
  if (isRestoreInProgress_.exchange(true)) {
    // Another task refreshes: wait until it lets go of the address.
    auto guard = co_await urlRM_.LockShared(ctx);
    if (!guard) co_return core::Fail(guard.error());
    // Tells only that the wait is over, not that an address was found, which is why getURL reads
    // again.
    co_return false;
  }
  RestoreMark mark{isRestoreInProgress_};
  core::Context work = ctx;
  if (params_.Timeout.count() != 0) work = ctx.WithTimeout(co_await asio::this_coro::executor, params_.Timeout);
  auto r = co_await discoverLoop(work);
  // Cancels only the context derived above; with a zero timeout work is the caller's own and must
  // be left running.
  if (params_.Timeout.count() != 0) work.Cancel();
  if (!r) co_return core::Fail(r.error());
  co_return true;
}

asio::awaitable<core::Result<void>> DiscoveryWrapper::discoverLoop(core::Context ctx) {
  // Held across the discovery calls and the backoff waits, so readers wait for the outcome instead
  // of taking the old address. A refresh that fails leaves that old address in place.
  auto guard = co_await urlRM_.Lock(ctx);
  if (!guard) co_return core::Fail(guard.error());
  std::vector<tools::BackoffOption> options{tools::BackoffWithLogger(params_.logger)};
  options.insert(options.end(), params_.backoff_options.begin(), params_.backoff_options.end());
  auto backoff = tools::NewBackoff(kRestoreMaxDelay, options);
  for (;;) {
    auto found = co_await discoveryClient_->Discovery(ctx, serviceName_);
    if (found) {
      cachedBaseUrl_ = found->BackURL;
      co_return core::Result<void>{};
    }
    params_.logger->WarningfWithCtx(ctx, "tools discovery_client restoreURL Discovery failed: {}",
                                    found.error().What());
    // A failed wait is what ends the retries. For a service named "billing" the caller then gets a
    // bad gateway error saying "billing can't be reached", while the discovery error itself is
    // only logged.
    if (auto w = co_await backoff->BackoffRetry(ctx); !w) {
      auto unreachable = wire::server_errors::BadGateway(fmt::format("{} can't be reached", serviceName_));
      co_return core::Fail(wire::server_errors::MakeError(std::move(unreachable))
                               .Wrap("tools discovery_client DiscoveryWrapper restoreURL BackoffRetry failed"));
    }
  }
}

std::shared_ptr<DiscoveryWrapper> NewDiscoveryWrapper(std::shared_ptr<Interface> client, std::string service_name,
                                                      const std::vector<DiscoveryOption>& options) {
  DiscoveryParams params;
  for (const auto& apply : options) apply(params);
  return std::make_shared<DiscoveryWrapper>(std::move(client), std::move(service_name), std::move(params));
}

}  // namespace dbpg::remote::discovery_client
