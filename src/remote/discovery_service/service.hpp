#pragma once
// Registration of this module in service discovery: register and confirm with
// retry, keep the registration alive with heartbeats, register again when the
// registry forgot the module, deregister at shutdown.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "remote/discovery_client/client.hpp"
#include "remote/logger.hpp"
#include "remote/tools/backoff.hpp"

namespace dbpg::remote::discovery_service {

struct RegisterParams {
  std::string Address;  // base URL of the registry to register at
  std::optional<discovery_client::RoleModel> RoleModel;
};

class Interface {
 public:
  virtual ~Interface() = default;
  // Returns once registered and confirmed (then heartbeats run until ctx ends
  // or Deregister), or fails when ctx ends first.
  virtual boost::asio::awaitable<core::Result<std::uint64_t>> Register(core::Context ctx, RegisterParams params) = 0;
  // Stops the heartbeats and removes the registration; the client's answer.
  virtual boost::asio::awaitable<bool> Deregister(core::Context ctx, std::string address, std::uint64_t id) = 0;
};

struct Settings {
  std::chrono::milliseconds heartbeat_interval = std::chrono::seconds(30);
  std::shared_ptr<const remote::Logger> logger = remote::SystemLogger();
  // Added to the registration backoff's options (after its logger).
  std::vector<tools::BackoffOption> backoff_options;
};

std::shared_ptr<Interface> NewService(std::shared_ptr<discovery_client::Interface> client, Settings settings = {});

}  // namespace dbpg::remote::discovery_service
