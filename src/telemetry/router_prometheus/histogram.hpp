#pragma once
// Histograms: observations counted in buckets by upper bound.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "telemetry/router_prometheus/metric_vec.hpp"

namespace dbpg::telemetry::router_prometheus {

// count bounds: start, start*factor, start*factor^2, ... in 64-bit floating
// point (so 0.1*1.5 is 0.15000000000000002).
std::vector<double> ExponentialBuckets(double start, double factor, int count);

struct HistogramOpts : Opts {
  std::vector<double> buckets;  // strictly increasing; +Inf is implicit
};

class Histogram {
 public:
  // Bounds must increase strictly (std::invalid_argument otherwise); a trailing +Inf is dropped.
  explicit Histogram(std::vector<double> upper_bounds);

  void Observe(double v);
  // Also keeps the observation as the exemplar of the bucket it falls into.
  void ObserveWithExemplar(double v, const Labels& exemplar);
  void Write(Metric& m) const;

 private:
  [[nodiscard]] std::size_t BucketOf(double v) const;

  std::vector<double> bounds_;
  mutable std::mutex mu_;
  std::vector<std::uint64_t> counts_;  // per bucket, the last one is +Inf
  std::vector<std::optional<Exemplar>> exemplars_;
  std::uint64_t count_ = 0;
  double sum_ = 0;
};

using HistogramVec = MetricVec<Histogram>;

std::shared_ptr<HistogramVec> NewHistogramVec(const HistogramOpts& opts, std::vector<std::string> label_names);

}  // namespace dbpg::telemetry::router_prometheus
