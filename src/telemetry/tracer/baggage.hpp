#pragma once
// W3C baggage: application key-value pairs that travel with a request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"

namespace dbpg::telemetry::tracer {

struct BaggageMember {
  std::string key;
  std::string value;       // percent-decoded
  std::string properties;  // ";..." as received, without surrounding blanks
};

struct Baggage {
  std::vector<BaggageMember> members;  // in header order; a repeated key keeps its last value
};

// The baggage of a header value, or nothing when the value is malformed or
// exceeds the limits (180 members, 4096 bytes per member, 8192 bytes).
std::optional<Baggage> ParseBaggage(std::string_view value);
// Header value with values percent-encoded.
std::string FormatBaggage(const Baggage& baggage);

[[nodiscard]] core::Context WithBaggage(const core::Context& ctx, Baggage baggage);
// The baggage of ctx, or nullptr.
const Baggage* BaggageFrom(const core::Context& ctx);

}  // namespace dbpg::telemetry::tracer
