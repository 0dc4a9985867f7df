#pragma once
// The module's request logging: the system logger, its line format and the
// routes that are never logged.

#include <string>

#include "http/exchange.hpp"
#include "telemetry/middleware/logger_config.hpp"

namespace dbpg::telemetry::middleware {

// Paths polled by monitoring; logging them would drown the real traffic.
inline const std::vector<std::string> kSkipPaths{"/api/v1/metrics", "/api/health-check", "/metrics_v2"};

// LogMiddleware with the process-wide system logger, formatter and kSkipPaths;
// with_response is the log.with_response setting.
http::HandlerFunc SystemLog(bool with_response);

// "incoming request | StatusCode=%d | Method=%s | Path=%s", then
// " | Error=%s" and " | ResponseBody=%s" when those are non-empty.
std::string formatter(const middleware::LogParams& params);

}  // namespace dbpg::telemetry::middleware
