/*
 * Counts observations into buckets and writes them out as cumulative counts. The bounds are fixed
 * by the constructor, so the bucket search needs no lock; the counts, sum and exemplars change
 * together under one mutex, which lets Write see a consistent set. NewHistogramVec wraps this in a
 * family whose children share the same bounds.
 */
#include "telemetry/router_prometheus/histogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "telemetry/router_prometheus/exemplar.hpp"

namespace dbpg::telemetry::router_prometheus {

std::vector<double> ExponentialBuckets(double start, double factor, int count) {
  if (count < 1 || start <= 0 || factor <= 1) throw std::invalid_argument("invalid exponential buckets");
  std::vector<double> out;
  // The size test comes before each push, so start=1, factor=2, count=3 gives 1, 2, 4.
  for (double b = start; static_cast<int>(out.size()) < count; b *= factor) out.push_back(b);
  return out;
}

Histogram::Histogram(std::vector<double> upper_bounds) : bounds_(std::move(upper_bounds)) {
  // The extra slot past the last bound already stands for +Inf; keeping an explicit one would
  // expose that bucket twice.
  if (!bounds_.empty() && std::isinf(bounds_.back()) && bounds_.back() > 0) bounds_.pop_back();
  for (std::size_t i = 0; i < bounds_.size(); ++i) {
    // NaN needs its own test because every comparison with it is false. Equal neighbours are
    // rejected too.
    if (std::isnan(bounds_[i]) || (i > 0 && bounds_[i] <= bounds_[i - 1])) {
      throw std::invalid_argument("histogram buckets must be in increasing order");
    }
  }
  counts_.assign(bounds_.size() + 1, 0);
  exemplars_.assign(bounds_.size() + 1, std::nullopt);
}

std::size_t Histogram::BucketOf(double v) const {
  // Upper bounds are inclusive: lower_bound finds the first bound not less than v. With bounds {1,
  // 5}, 1 goes to slot 0, 3 to slot 1, and 9 to slot 2, the +Inf slot.
  return static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin());
}

void Histogram::Observe(double v) {
  const std::size_t b = BucketOf(v);
  std::lock_guard lock(mu_);
  ++counts_[b];
  ++count_;
  sum_ += v;
}

void Histogram::ObserveWithExemplar(double v, const Labels& exemplar) {
  const std::size_t b = BucketOf(v);
  // Built before the lock is taken, to keep the locked part short.
  auto e = MakeExemplar(v, exemplar);
  std::lock_guard lock(mu_);
  ++counts_[b];
  ++count_;
  sum_ += v;
  // Without a new exemplar the bucket keeps its earlier one.
  if (e) exemplars_[b] = std::move(e);
}

void Histogram::Write(Metric& m) const {
  std::lock_guard lock(mu_);
  m.count = count_;
  m.sum = sum_;
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    // Slots hold separate counts, and the running sum makes them cumulative: 2, 1, 4 is written as
    // 2, 3, 7, the last equal to count_.
    cumulative += counts_[i];
    const double bound = i < bounds_.size() ? bounds_[i] : std::numeric_limits<double>::infinity();
    m.buckets.push_back({bound, cumulative, exemplars_[i]});
  }
}

std::shared_ptr<HistogramVec> NewHistogramVec(const HistogramOpts& opts, std::vector<std::string> label_names) {
  auto buckets = opts.buckets;
  Histogram probe(buckets);  // rejects bad buckets when the vector is made, not on first use
  return std::make_shared<HistogramVec>(opts, std::move(label_names), MetricType::Histogram,
                                        [buckets] { return std::make_shared<Histogram>(buckets); });
}

}  // namespace dbpg::telemetry::router_prometheus
