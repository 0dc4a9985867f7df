#pragma once
// Label sets and the name rules of the exposition formats.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbpg::telemetry::router_prometheus {

// Name/value pairs. Series keep theirs sorted by name, as exposed.
using Labels = std::vector<std::pair<std::string, std::string>>;

[[nodiscard]] bool IsValidMetricName(std::string_view name);  // [a-zA-Z_:][a-zA-Z0-9_:]*
[[nodiscard]] bool IsValidLabelName(std::string_view name);   // [a-zA-Z_][a-zA-Z0-9_]*
[[nodiscard]] bool IsValidUtf8(std::string_view text);

void SortByName(Labels& labels);

}  // namespace dbpg::telemetry::router_prometheus
