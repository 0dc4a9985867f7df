/*
 * Exposes the process's counts of dropped log lines as one counter family. Each gathering takes
 * the current counts from DroppedLineCounts and makes one series per entry, keeping no state here.
 */
#include "telemetry/router_prometheus/log_drops_collector.hpp"

#include "observability/dropped_lines.hpp"

namespace dbpg::telemetry::router_prometheus {

namespace {

constexpr const char* kName = "log_lines_dropped_total";
constexpr const char* kHelp = "Log lines that an output did not write, by output and reason.";

class LogDropsCollector final : public Collector {
 public:
  std::vector<Desc> Describe() const override { return {Desc{kName, kHelp, {}, {"output", "reason"}}}; }

  void Collect(std::vector<MetricFamily>& out) const override {
    MetricFamily family{kName, kHelp, MetricType::Counter, {}};
    for (const auto& d : observability::DroppedLineCounts()) {
      Metric m;
      // Written in name order by hand, as Metric requires sorted labels; a new label must keep
      // that order.
      m.labels = {{"output", d.output}, {"reason", d.reason}};
      m.value = static_cast<double>(d.count);
      family.metrics.push_back(std::move(m));
    }
    // With no entries the family is left out altogether, although Describe still announces it.
    if (!family.metrics.empty()) out.push_back(std::move(family));
  }
};

}  // namespace

std::shared_ptr<Collector> NewLogDropsCollector() { return std::make_shared<LogDropsCollector>(); }

}  // namespace dbpg::telemetry::router_prometheus
