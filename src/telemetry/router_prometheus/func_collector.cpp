/*
 * Adapts a list of callbacks to the Collector interface, for numbers that another component
 * already keeps. Each FuncMetric yields one Desc and, at every gathering, a family of its own
 * holding a single series without labels.
 */
#include "telemetry/router_prometheus/func_collector.hpp"

namespace dbpg::telemetry::router_prometheus {

namespace {

class FuncCollector final : public Collector {
 public:
  explicit FuncCollector(std::vector<FuncMetric> metrics) : metrics_(std::move(metrics)) {}

  std::vector<Desc> Describe() const override {
    std::vector<Desc> out;
    for (const auto& m : metrics_) out.push_back(Desc{m.name, m.help, {}, {}});
    return out;
  }

  void Collect(std::vector<MetricFamily>& out) const override {
    for (const auto& m : metrics_) {
      Metric value;
      // Runs on the gathering thread at each Collect, so nothing is cached here. An empty
      // std::function would throw std::bad_function_call.
      value.value = m.value();
      out.push_back(MetricFamily{m.name, m.help, m.type, {std::move(value)}});
    }
  }

 private:
  std::vector<FuncMetric> metrics_;
};

}  // namespace

std::shared_ptr<Collector> NewFuncCollector(std::vector<FuncMetric> metrics) {
  return std::make_shared<FuncCollector>(std::move(metrics));
}

}  // namespace dbpg::telemetry::router_prometheus
