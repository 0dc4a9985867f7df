/*
 * Accumulates observations into a running count and sum, with one mutex per Summary shared by
 * writers and the reader.
 */
#include "telemetry/router_prometheus/summary.hpp"

namespace dbpg::telemetry::router_prometheus {

void Summary::Observe(double v) {
  std::lock_guard lock(mu_);
  ++count_;
  sum_ += v;
}

void Summary::ObserveWithExemplar(double v, const Labels& /*exemplar*/) { Observe(v); }

// Holding the lock for both reads keeps the pair consistent: no count without its matching sum.
void Summary::Write(Metric& m) const {
  std::lock_guard lock(mu_);
  m.count = count_;
  m.sum = sum_;
}

std::shared_ptr<SummaryVec> NewSummaryVec(const Opts& opts, std::vector<std::string> label_names) {
  return std::make_shared<SummaryVec>(opts, std::move(label_names), MetricType::Summary,
                                      [] { return std::make_shared<Summary>(); });
}

}  // namespace dbpg::telemetry::router_prometheus
