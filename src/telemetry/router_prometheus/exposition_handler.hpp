#pragma once
// The HTTP handler that serves a gatherer's metrics.

#include <memory>

#include "http/exchange.hpp"
#include "telemetry/router_prometheus/registry.hpp"

namespace dbpg::telemetry::router_prometheus {

inline constexpr const char* kHandlerErrorsName = "metrics_handler_errors_total";

// Serves the text format, or OpenMetrics when the Accept header asks for it.
// Registers, through `registerer`, the counter kHandlerErrorsName with the
// label "cause" ("gathering", "encoding"); a failed gather answers 500.
http::HandlerFunc HandlerFor(std::shared_ptr<const Gatherer> gatherer, Registerer& registerer);

}  // namespace dbpg::telemetry::router_prometheus
