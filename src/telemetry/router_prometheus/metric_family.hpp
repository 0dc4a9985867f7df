#pragma once
// Gathered values, as the exposition formats write them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/router_prometheus/labels.hpp"

namespace dbpg::telemetry::router_prometheus {

enum class MetricType { Counter, Gauge, Histogram, Summary, Untyped };

struct Exemplar {
  Labels labels;
  double value = 0;
  std::chrono::system_clock::time_point timestamp;
};

struct Bucket {
  double upper_bound = 0;  // the last bucket is +Inf
  std::uint64_t cumulative_count = 0;
  std::optional<Exemplar> exemplar;
};

struct Metric {
  Labels labels;                     // constant and variable, sorted by name
  double value = 0;                  // counter, gauge, untyped
  std::optional<Exemplar> exemplar;  // counter
  std::uint64_t count = 0;           // histogram, summary
  double sum = 0;                    // histogram, summary
  std::vector<Bucket> buckets;       // histogram, ending with +Inf
};

struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::Untyped;
  std::vector<Metric> metrics;
};

}  // namespace dbpg::telemetry::router_prometheus
