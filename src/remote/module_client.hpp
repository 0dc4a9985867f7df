#pragma once
// How this module sets up its platform clients: the shared outbound client
// (log lines in the module's form, successful heartbeats of the platform's
// data-source modules left out, trace context on every request), the
// discovery client and service, and the file storage client.

#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "remote/discovery_client/client.hpp"
#include "remote/discovery_service/service.hpp"
#include "remote/http_client_service.hpp"
#include "remote/storage_client/client.hpp"

namespace dbpg::remote {

// "client request | Duration=… | Status=… | Method=… | URL=…", then
// " | ResponseBody=…" and " | RemoteAddr=…" when those are known.
std::string formatter(const LogParams& p);

// "/api/module/v1/discovery/<module>" of the data-source modules, this one included.
std::vector<std::string> HeartbeatPaths();

// The shared client: logging through the system logger (response bodies when
// log.with_response is set), then trace injection.
std::shared_ptr<HTTPClientService> NewModuleHTTPClientService(const config::Config& cfg);

// This module as the registry knows it: module.back_url, discovery.url and
// the module version.
discovery_client::Config ModuleDiscoveryConfig(const config::Config& cfg);

std::shared_ptr<discovery_client::Interface> NewModuleDiscoveryClient(std::shared_ptr<HTTPClientService> http,
                                                                      const config::Config& cfg);

// Heartbeats every 30 seconds, logging through the system logger.
std::shared_ptr<discovery_service::Interface> NewModuleDiscoveryService(
    std::shared_ptr<discovery_client::Interface> client);

std::shared_ptr<storage_client::Interface> NewModuleStorageClient(
    std::shared_ptr<HTTPClientService> http, std::shared_ptr<discovery_client::Interface> discovery);

}  // namespace dbpg::remote
