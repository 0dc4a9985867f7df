#pragma once
// log_lines_dropped_total{output, reason}: log lines an output did not write.

#include <memory>

#include "telemetry/router_prometheus/collector.hpp"

namespace dbpg::telemetry::router_prometheus {

std::shared_ptr<Collector> NewLogDropsCollector();

}  // namespace dbpg::telemetry::router_prometheus
