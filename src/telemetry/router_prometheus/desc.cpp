/*
 * Checks a metric description against the naming rules and derives the key that tells descriptions
 * apart. Validate stops at the first problem and returns it as an error.
 */
#include "telemetry/router_prometheus/desc.hpp"

#include <set>

#include <fmt/format.h>

namespace dbpg::telemetry::router_prometheus {

namespace {

core::Result<void> CheckLabelName(const Desc& d, const std::string& name, std::set<std::string>& seen) {
  // Names starting with two underscores are refused even when their characters are valid, as
  // Prometheus reserves them for internal use.
  if (!IsValidLabelName(name) || name.starts_with("__")) {
    return core::Fail(fmt::format("metric {}: invalid label name \"{}\"", d.fq_name, name));
  }
  if (!seen.insert(name).second)
    return core::Fail(fmt::format("metric {}: duplicate label name \"{}\"", d.fq_name, name));
  return {};
}

}  // namespace

core::Result<void> Desc::Validate() const {
  if (!IsValidMetricName(fq_name)) return core::Fail(fmt::format("\"{}\" is not a valid metric name", fq_name));
  if (!IsValidUtf8(help)) return core::Fail(fmt::format("metric {}: help text is not valid UTF-8", fq_name));
  // Shared by both loops, so a variable label that repeats a constant one is also caught.
  std::set<std::string> seen;
  for (const auto& [name, value] : const_labels) {
    if (auto r = CheckLabelName(*this, name, seen); !r) return r;
    if (!IsValidUtf8(value))
      return core::Fail(fmt::format("metric {}: label value of {} is not valid UTF-8", fq_name, name));
  }
  for (const auto& name : variable_labels) {
    if (auto r = CheckLabelName(*this, name, seen); !r) return r;
  }
  return {};
}

std::string Desc::Id() const {
  std::string id = fq_name;
  // The bytes 0xff and 0xfe cannot occur in valid UTF-8, so in a validated description they
  // separate names and values unambiguously. The labels must be sorted, or equal sets would give
  // different ids.
  for (const auto& [name, value] : const_labels) id += '\xff' + name + '\xfe' + value;
  return id;
}

}  // namespace dbpg::telemetry::router_prometheus
