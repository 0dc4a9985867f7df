#pragma once
// What a collector promises to produce: one metric name with its help text,
// constant labels and variable label names.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "telemetry/router_prometheus/labels.hpp"

namespace dbpg::telemetry::router_prometheus {

struct Desc {
  std::string fq_name;
  std::string help;
  Labels const_labels;  // sorted by name
  std::vector<std::string> variable_labels;

  // Names and label names follow the format's rules, no label name repeats.
  [[nodiscard]] core::Result<void> Validate() const;
  // Name and constant label values: equal ids would produce clashing series.
  [[nodiscard]] std::string Id() const;
};

}  // namespace dbpg::telemetry::router_prometheus
