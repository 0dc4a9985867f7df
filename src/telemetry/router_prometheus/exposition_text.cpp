/*
 * Encodes metric families as Prometheus text or OpenMetrics. Both public encoders go through
 * Encode, whose Writer appends to a single string: a header per family, then the samples of each
 * series. The openmetrics flag carries the differences, namely counter names, help escaping, the
 * untyped name, exemplars and the end marker.
 */
#include "telemetry/router_prometheus/exposition_text.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace dbpg::telemetry::router_prometheus {

namespace {

// Backslash and newline always; the double quote in label values, and in
// OpenMetrics help texts as well.
std::string Escape(std::string_view s, bool quote) {
  std::string out;
  out.reserve(s.size());
  // Working byte by byte is fine for UTF-8, as multi-byte characters contain no ASCII bytes.
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view TypeName(MetricType t, bool openmetrics) {
  switch (t) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Histogram:
      return "histogram";
    case MetricType::Summary:
      return "summary";
    case MetricType::Untyped:
      break;
  }
  return openmetrics ? "unknown" : "untyped";
}

// The extra label comes last and is not escaped, so its value must need no escaping; the bucket
// bounds passed here are plain numbers. A path label and a bound give {path="/a",le="0.5"}.
std::string LabelText(const Labels& labels, const char* extra_name = nullptr, std::string_view extra_value = {}) {
  if (labels.empty() && extra_name == nullptr) return {};
  std::string out = "{";
  for (const auto& [name, value] : labels) {
    // A length of 1 means only the opening brace is there, so no comma is due yet.
    if (out.size() > 1) out.push_back(',');
    out += name + "=\"" + Escape(value, true) + "\"";
  }
  if (extra_name != nullptr) {
    if (out.size() > 1) out.push_back(',');
    out += std::string(extra_name) + "=\"" + std::string(extra_value) + "\"";
  }
  return out + "}";
}

std::string ExemplarText(const std::optional<Exemplar>& e) {
  if (!e) return {};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e->timestamp.time_since_epoch()).count();
  // Timestamps are written in seconds with three decimals: 1500 ms becomes 1.500, and the padding
  // keeps 1005 ms at 1.005.
  return fmt::format(" # {} {} {}.{:03}", LabelText(e->labels), FormatFloat(e->value), ms / 1000, ms % 1000);
}

struct Writer {
  std::string& out;
  bool openmetrics;

  void Sample(std::string_view name, const std::string& labels, std::string_view value,
              const std::optional<Exemplar>& exemplar = std::nullopt) {
    fmt::format_to(std::back_inserter(out), "{}{} {}", name, labels, value);
    if (openmetrics) out += ExemplarText(exemplar);
    out.push_back('\n');
  }

  void Buckets(const std::string& name, const Metric& m) {
    // Counts are expected to be cumulative already and bounds in order; nothing is summed, sorted
    // or added here, including a +Inf bucket.
    for (const auto& b : m.buckets) {
      Sample(name + "_bucket", LabelText(m.labels, "le", FormatFloat(b.upper_bound)),
             std::to_string(b.cumulative_count), b.exemplar);
    }
  }

  void Family(const MetricFamily& f) {
    // OpenMetrics names a counter family without its "_total" sample suffix.
    std::string family = f.name;
    if (openmetrics && f.type == MetricType::Counter && family.ends_with("_total")) {
      // Six is the length of "_total": "requests_total" becomes "requests" in the header, and
      // Series puts the suffix back on the sample.
      family.resize(family.size() - 6);
    }
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", family, Escape(f.help, openmetrics), family,
                   TypeName(f.type, openmetrics));
    for (const auto& m : f.metrics) Series(f, family, m);
  }

  void Series(const MetricFamily& f, const std::string& family, const Metric& m) {
    const std::string labels = LabelText(m.labels);
    switch (f.type) {
      case MetricType::Counter:
        // A counter named "jobs" is therefore sampled as "jobs_total" in OpenMetrics but stays
        // "jobs" in the text format.
        Sample(openmetrics ? family + "_total" : f.name, labels, FormatFloat(m.value), m.exemplar);
        return;
      case MetricType::Histogram:
        Buckets(family, m);
        // A histogram ends with the same sum and count lines as a summary.
        [[fallthrough]];
      case MetricType::Summary:
        Sample(family + "_sum", labels, FormatFloat(m.sum));
        Sample(family + "_count", labels, std::to_string(m.count));
        return;
      case MetricType::Gauge:
      case MetricType::Untyped:
        Sample(family, labels, FormatFloat(m.value));
        return;
    }
  }
};

std::string Encode(const std::vector<MetricFamily>& families, bool openmetrics) {
  std::string out;
  Writer w{out, openmetrics};
  for (const auto& f : families) w.Family(f);
  // OpenMetrics requires this marker, which lets a reader notice a truncated answer.
  if (openmetrics) out += "# EOF\n";
  return out;
}

}  // namespace

std::string FormatFloat(double v) {
  // Special values are handled first because to_chars would spell them "nan" and "inf", not in the
  // form the formats use.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Gives the shortest text that reads back as the same double, such as "0.1" or "1". It adds no
  // terminating zero, so the end pointer sets the length.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

std::string EncodeText(const std::vector<MetricFamily>& families) { return Encode(families, false); }

std::string EncodeOpenMetrics(const std::vector<MetricFamily>& families) { return Encode(families, true); }

}  // namespace dbpg::telemetry::router_prometheus
