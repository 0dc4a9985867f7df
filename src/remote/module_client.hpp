#pragma once
// How this module sets up its shared outbound client: log lines in the
// module's form, successful heartbeats of the platform's data-source modules
// left out, trace context on every request.

#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "remote/http_client_service.hpp"

namespace dbpg::remote {

// "client request | Duration=… | Status=… | Method=… | URL=…", then
// " | ResponseBody=…" and " | RemoteAddr=…" when those are known.
std::string formatter(const LogParams& p);

// "/api/module/v1/discovery/<module>" of the data-source modules, this one included.
std::vector<std::string> HeartbeatPaths();

// The shared client: logging through the system logger (response bodies when
// log.with_response is set), then trace injection.
std::shared_ptr<HTTPClientService> NewModuleHTTPClientService(const config::Config& cfg);

}  // namespace dbpg::remote
