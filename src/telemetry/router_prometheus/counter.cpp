/*
 * Implements a counter whose value and latest exemplar are guarded by one mutex, and a factory for
 * counters split by label values. Negative amounts are rejected before the lock is taken.
 */
#include "telemetry/router_prometheus/counter.hpp"

#include <stdexcept>

#include "telemetry/router_prometheus/exemplar.hpp"

namespace dbpg::telemetry::router_prometheus {

void Counter::Add(double v) {
  if (v < 0) throw std::invalid_argument("counter cannot decrease in value");
  std::lock_guard lock(mu_);
  value_ += v;
}

void Counter::AddWithExemplar(double v, const Labels& exemplar) {
  if (v < 0) throw std::invalid_argument("counter cannot decrease in value");
  // Built before locking, to keep the critical section short. When the labels are rejected, the
  // value still grows and the previous exemplar stays.
  auto e = MakeExemplar(v, exemplar);
  std::lock_guard lock(mu_);
  value_ += v;
  if (e) exemplar_ = std::move(e);
}

double Counter::Value() const {
  std::lock_guard lock(mu_);
  return value_;
}

void Counter::Write(Metric& m) const {
  // One lock covers both copies, so value and exemplar belong to the same state.
  std::lock_guard lock(mu_);
  m.value = value_;
  m.exemplar = exemplar_;
}

std::shared_ptr<CounterVec> NewCounterVec(const Opts& opts, std::vector<std::string> label_names) {
  return std::make_shared<CounterVec>(opts, std::move(label_names), MetricType::Counter,
                                      [] { return std::make_shared<Counter>(); });
}

}  // namespace dbpg::telemetry::router_prometheus
