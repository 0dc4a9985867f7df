#include "remote/module_client.hpp"

#include <fmt/format.h>

#include "remote/duration_text.hpp"

namespace dbpg::remote {

std::string formatter(const LogParams& p) {
  std::string line = fmt::format("client request | Duration={} | Status={} | Method={} | URL={}",
                                 DurationText(p.Duration), p.Status, p.Method, p.URL);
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

}  // namespace dbpg::remote
