#pragma once
// Anything that produces metrics for a registry.

#include <vector>

#include "telemetry/router_prometheus/desc.hpp"
#include "telemetry/router_prometheus/metric_family.hpp"

namespace dbpg::telemetry::router_prometheus {

class Collector {
 public:
  virtual ~Collector() = default;
  // Every metric the collector may produce; fixed for its lifetime.
  [[nodiscard]] virtual std::vector<Desc> Describe() const = 0;
  // Appends the current values: families named as described, series labelled
  // with the constant labels of their Desc too. Safe to call concurrently.
  virtual void Collect(std::vector<MetricFamily>& out) const = 0;
};

}  // namespace dbpg::telemetry::router_prometheus
