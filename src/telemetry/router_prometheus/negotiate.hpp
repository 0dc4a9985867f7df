#pragma once
// Picks the exposition format from the Accept header of a scrape.

#include <string_view>

namespace dbpg::telemetry::router_prometheus {

enum class ExpositionFormat { Text, OpenMetrics };

struct Negotiated {
  ExpositionFormat format = ExpositionFormat::Text;
  std::string_view content_type;
};

// OpenMetrics when the most preferred acceptable media range is
// application/openmetrics-text (version 1.0.0, 0.0.1 or none), else text 0.0.4.
Negotiated Negotiate(std::string_view accept);

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";
inline constexpr std::string_view kOpenMetricsContentType =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";
inline constexpr std::string_view kOpenMetrics001ContentType =
    "application/openmetrics-text; version=0.0.1; charset=utf-8";

}  // namespace dbpg::telemetry::router_prometheus
