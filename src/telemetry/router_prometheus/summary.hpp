#pragma once
// Summaries without quantiles: a count and a sum of observations.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telemetry/router_prometheus/metric_vec.hpp"

namespace dbpg::telemetry::router_prometheus {

class Summary {
 public:
  void Observe(double v);
  // Neither exposition format carries exemplars on summaries: the observation
  // is recorded, its exemplar dropped.
  void ObserveWithExemplar(double v, const Labels& exemplar);
  void Write(Metric& m) const;

 private:
  mutable std::mutex mu_;
  std::uint64_t count_ = 0;
  double sum_ = 0;
};

using SummaryVec = MetricVec<Summary>;

std::shared_ptr<SummaryVec> NewSummaryVec(const Opts& opts, std::vector<std::string> label_names);

}  // namespace dbpg::telemetry::router_prometheus
