#pragma once
// One log entry per request, written after the rest of the chain ran.

#include "http/exchange.hpp"
#include "telemetry/middleware/logger_config.hpp"

namespace dbpg::telemetry::middleware {

// Requests whose path (without query) is in SkipPaths are not logged. The
// entry goes to ErrorlnWithCtx when errors were recorded on the request, to
// InfolnWithCtx otherwise, with the request's context.
http::HandlerFunc LogMiddleware(LoggerConfig config);

}  // namespace dbpg::telemetry::middleware
