#pragma once
// The client of the service-discovery registry: one method per endpoint.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "remote/discovery_client/records.hpp"
#include "remote/http_client_service.hpp"
#include "remote/logger.hpp"

namespace dbpg::remote::discovery_client {

// Errors compared by identity.
const core::Error& ErrEmptyServiceName();      // "empty service name"
const core::Error& ErrServiceNotRegistered();  // "service not registered"
const core::Error& ErrHeartbeatFailed();       // "heartbeat failed"

struct Config {
  std::string FrontURL;
  std::string BackURL;  // where the platform reaches this module
  std::string Name;
  std::string DisplayName;
  ModuleType Type;
  std::string DiscoveryAddress;  // base URL of the registry
  std::string Version;
};

struct RegisterResult {
  bool ok = false;
  std::uint64_t id = 0;
};

class Interface {
 public:
  virtual ~Interface() = default;
  // ok exactly when the registry answered 200.
  virtual boost::asio::awaitable<RegisterResult> Register(core::Context ctx, std::string address,
                                                          std::optional<RoleModel> role_model) = 0;
  // false only when the request failed.
  virtual boost::asio::awaitable<bool> Deregister(core::Context ctx, std::string address, std::uint64_t id) = 0;
  virtual boost::asio::awaitable<core::Result<ResponseDiscovery>> Discovery(core::Context ctx, std::string name) = 0;
  virtual boost::asio::awaitable<core::Result<ResponseDiscoveryList>> DiscoveryList(core::Context ctx,
                                                                                    RequestList req) = 0;
  // True exactly when the registry answers 200 for that name.
  virtual boost::asio::awaitable<bool> HealthCheck(core::Context ctx, std::string name) = 0;
  virtual boost::asio::awaitable<bool> HealthCheckMe(core::Context ctx) = 0;
  // ErrServiceNotRegistered on 400 and 404, ErrHeartbeatFailed on other statuses.
  virtual boost::asio::awaitable<core::Result<void>> Heartbeat(core::Context ctx) = 0;
  virtual boost::asio::awaitable<core::Result<std::string>> GetGeneralMetrics(core::Context ctx) = 0;
};

struct ClientParams {
  std::shared_ptr<const remote::Logger> logger = remote::DefaultLogger();
};
using ClientOption = std::function<void(ClientParams&)>;

ClientOption ClientWithLogger(std::shared_ptr<const remote::Logger> logger);

// Throws std::invalid_argument("is nil!") without an HTTP client service. An
// address that is not a URL is reported (std::invalid_argument with the
// address) by the first request that needs it.
std::shared_ptr<Interface> NewClient(std::shared_ptr<remote::HTTPClientService> http,
                                     const std::vector<ClientOption>& options, Config cfg);

// The address with its path replaced; throws std::invalid_argument(address)
// when the address is not a URL.
std::string WithPath(const std::string& address, const std::string& path);

// base and name joined by one slash and cleaned ("." and ".." resolved, no
// doubled or trailing slash).
std::string JoinPath(const std::string& base, const std::string& name);

}  // namespace dbpg::remote::discovery_client
