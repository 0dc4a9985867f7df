#pragma once
// Counters: values that only go up.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/router_prometheus/metric_vec.hpp"

namespace dbpg::telemetry::router_prometheus {

class Counter {
 public:
  void Inc() { Add(1); }
  // A negative value is a programming error: std::invalid_argument.
  void Add(double v);
  // Also keeps this observation as the counter's exemplar (dropped when its labels are invalid).
  void AddWithExemplar(double v, const Labels& exemplar);
  [[nodiscard]] double Value() const;
  void Write(Metric& m) const;

 private:
  mutable std::mutex mu_;
  double value_ = 0;
  std::optional<Exemplar> exemplar_;
};

using CounterVec = MetricVec<Counter>;

std::shared_ptr<CounterVec> NewCounterVec(const Opts& opts, std::vector<std::string> label_names);

}  // namespace dbpg::telemetry::router_prometheus
