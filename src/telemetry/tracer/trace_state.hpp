#pragma once
// The W3C "tracestate" header: vendor entries passed along with the trace.

#include <optional>
#include <string>
#include <string_view>

namespace dbpg::telemetry::tracer {

// The header value with empty members dropped and members joined by ",", or
// nothing when it breaks the W3C rules (key or value syntax, more than 32
// members, a key twice). A caller drops an invalid state as a whole.
std::optional<std::string> ParseTraceState(std::string_view value);

}  // namespace dbpg::telemetry::tracer
