#pragma once
// Metrics whose values another component keeps: each is read when gathered.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "telemetry/router_prometheus/collector.hpp"

namespace dbpg::telemetry::router_prometheus {

struct FuncMetric {
  std::string name;
  std::string help;
  MetricType type = MetricType::Gauge;  // Counter or Gauge
  std::function<double()> value;        // safe to call from any thread
};

std::shared_ptr<Collector> NewFuncCollector(std::vector<FuncMetric> metrics);

}  // namespace dbpg::telemetry::router_prometheus
