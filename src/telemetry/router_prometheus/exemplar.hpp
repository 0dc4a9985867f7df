#pragma once
// Exemplars: a sample of one observation with labels such as the trace id.

#include <optional>

#include "telemetry/router_prometheus/metric_family.hpp"

namespace dbpg::telemetry::router_prometheus {

// The exemplar of an observation now, or nothing when its labels break the
// format's rules (valid names, at most 128 characters of names and values).
std::optional<Exemplar> MakeExemplar(double value, const Labels& labels);

}  // namespace dbpg::telemetry::router_prometheus
