#pragma once
// The cached base URL of one platform service, found through discovery, and
// the retry-with-refresh loop around calls to that service. Shared by every
// task that talks to the service; concurrent refreshes collapse into one.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "remote/async_rw_lock.hpp"
#include "remote/discovery_client/client.hpp"
#include "remote/logger.hpp"
#include "remote/tools/backoff.hpp"

namespace dbpg::remote::discovery_client {

struct DiscoveryParams {
  std::chrono::nanoseconds Timeout{0};  // bound of one refresh; 0: none
  std::shared_ptr<const remote::Logger> logger = remote::DefaultLogger();
  // Added to the refresh backoff's options (after its logger).
  std::vector<tools::BackoffOption> backoff_options;
};

using DiscoveryOption = std::function<void(DiscoveryParams&)>;

DiscoveryOption DiscoveryWithLogger(std::shared_ptr<const remote::Logger> logger);
DiscoveryOption DiscoveryWithTimeout(std::chrono::nanoseconds timeout);
DiscoveryOption DiscoveryWithBackoffOptions(std::vector<tools::BackoffOption> options);

// What one call of the service reports: an error, and whether to refresh the
// address and try again.
struct Attempt {
  bool retry = false;
  core::Error err;
};

class DiscoveryWrapper : public std::enable_shared_from_this<DiscoveryWrapper> {
 public:
  using Callback = std::function<boost::asio::awaitable<Attempt>(core::Context ctx, std::string base_url)>;
  static constexpr int kAttempts = 3;

  DiscoveryWrapper(std::shared_ptr<Interface> client, std::string service_name, DiscoveryParams params);

  // Calls cb with the service's base URL, at most kAttempts times.
  boost::asio::awaitable<core::Result<void>> Do(core::Context ctx, Callback cb);

 private:
  boost::asio::awaitable<core::Result<std::string>> getURL(core::Context ctx);
  // True when this call did the refresh, false when it waited for another's.
  boost::asio::awaitable<core::Result<bool>> restoreURL(core::Context ctx);
  boost::asio::awaitable<core::Result<void>> discoverLoop(core::Context ctx);
  boost::asio::awaitable<core::Result<std::string>> readURL(core::Context ctx);

  std::shared_ptr<Interface> discoveryClient_;
  std::string serviceName_;
  std::string cachedBaseUrl_;  // guarded by urlRM_
  DiscoveryParams params_;
  std::atomic<bool> isRestoreInProgress_{false};
  remote::AsyncRwLock urlRM_;
};

std::shared_ptr<DiscoveryWrapper> NewDiscoveryWrapper(std::shared_ptr<Interface> client, std::string service_name,
                                                      const std::vector<DiscoveryOption>& options = {});

}  // namespace dbpg::remote::discovery_client
