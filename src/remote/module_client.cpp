/*
 * Builds the module's outbound clients from its configuration. The shared HTTP client comes first,
 * since the discovery client and the storage client are both made with it. The discovery client is
 * then passed on twice: to the discovery service, and to the storage client, which finds the
 * storage's address through it. The log line format and the list of heartbeat paths serve only to
 * set up the shared client's logging.
 */
#include "remote/module_client.hpp"

#include <fmt/format.h>

#include "config/constants.hpp"
#include "config/module_version.hpp"
#include "core/duration_text.hpp"

namespace dbpg::remote {

// An empty Response or RemoteAddr adds nothing, so a line without them ends right after the URL.
std::string formatter(const LogParams& p) {
  std::string line = fmt::format("client request | Duration={} | Status={} | Method={} | URL={}",
                                 core::DurationText(p.Duration), p.Status, p.Method, p.URL);
  if (!p.Response.empty()) line += fmt::format(" | ResponseBody={}", p.Response);
  if (!p.RemoteAddr.empty()) line += fmt::format(" | RemoteAddr={}", p.RemoteAddr);
  return line;
}

std::vector<std::string> HeartbeatPaths() {
  static constexpr const char* kModules[] = {
      "database-postgres", "database-mysql",   "database-clickhouse", "database-mssql",
      "database-oracle",   "database-mongodb", "database-sqlite",     "database-greenplum",
      "database-vertica",  "database-db2",     "database-hive",       "database-trino",
      "file-csv",          "file-excel",
  };
  std::vector<std::string> paths;
  // "database-postgres" becomes "/api/module/v1/discovery/database-postgres". The result feeds
  // SkipPaths.OKStatus, so a new data-source module needs an entry here to be covered by that
  // setting.
  for (const char* m : kModules) paths.push_back(std::string("/api/module/v1/discovery/") + m);
  return paths;
}

std::shared_ptr<HTTPClientService> NewModuleHTTPClientService(const config::Config& cfg) {
  LoggerConfig log;
  log.Logger = SystemLogger();
  log.Formatter = formatter;
  log.SkipPaths.OKStatus = HeartbeatPaths();
  log.WithResponse = cfg.log.with_response;
  return NewHTTPClientService({WithLogger(std::move(log)), WithTraceInjection()});
}

// The two addresses come from the configuration, the name, display name and type from constants;
// the strings are copies, so the result does not depend on cfg staying alive.
discovery_client::Config ModuleDiscoveryConfig(const config::Config& cfg) {
  discovery_client::Config c;
  c.BackURL = cfg.module.back_url;
  c.Name = std::string(config::kServiceName);
  c.DisplayName = std::string(config::kDisplayName);
  c.Type = std::string(config::kModuleType);
  c.DiscoveryAddress = cfg.discovery.url;
  c.Version = config::ReportedModuleVersion();
  return c;
}

std::shared_ptr<discovery_client::Interface> NewModuleDiscoveryClient(std::shared_ptr<HTTPClientService> http,
                                                                      const config::Config& cfg) {
  return discovery_client::NewClient(std::move(http), {discovery_client::ClientWithLogger(SystemLogger())},
                                     ModuleDiscoveryConfig(cfg));
}

std::shared_ptr<discovery_service::Interface> NewModuleDiscoveryService(
    std::shared_ptr<discovery_client::Interface> client) {
  return discovery_service::NewService(std::move(client), {});
}

std::shared_ptr<storage_client::Interface> NewModuleStorageClient(
    std::shared_ptr<HTTPClientService> http, std::shared_ptr<discovery_client::Interface> discovery) {
  // The same constant fills Name in ModuleDiscoveryConfig, so the storage sees the module under
  // the name it registers with.
  return storage_client::NewClient(std::move(http), std::move(discovery), std::string(config::kServiceName),
                                   {storage_client::ClientWithLogger(SystemLogger())});
}

}  // namespace dbpg::remote
