#pragma once
// The first middleware of the chain: every request runs inside a server span.

#include <string>

#include "http/exchange.hpp"

namespace dbpg::telemetry::tracer {

// Takes the parent from the W3C headers (process-wide propagator), else keeps
// the span of the request's context (the process's "Run" span) as parent;
// names the span after the route template, or "HTTP <method> route not found";
// puts the span into the request's context for the rest of the chain and
// records the final status on it.
http::HandlerFunc ServerSpanMiddleware(std::string service_name);

// Name of the tracer the middleware uses.
inline constexpr const char* kServerTracerName = "http-server";

}  // namespace dbpg::telemetry::tracer
