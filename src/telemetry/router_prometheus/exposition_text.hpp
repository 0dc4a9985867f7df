#pragma once
// Writers of the two exposition formats.

#include <string>
#include <string_view>
#include <vector>

#include "telemetry/router_prometheus/metric_family.hpp"

namespace dbpg::telemetry::router_prometheus {

// Shortest text that reads back as the same double; "+Inf", "-Inf", "NaN".
std::string FormatFloat(double v);

// Prometheus text format 0.0.4 (no exemplars).
std::string EncodeText(const std::vector<MetricFamily>& families);

// OpenMetrics 1.0 with exemplars, ending with "# EOF".
std::string EncodeOpenMetrics(const std::vector<MetricFamily>& families);

}  // namespace dbpg::telemetry::router_prometheus
