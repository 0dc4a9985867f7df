#pragma once
// Random trace and span ids. Ids are never all zero, which W3C reserves for
// "invalid".

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dbpg::telemetry::tracer {

using TraceId = std::array<std::uint8_t, 16>;
using SpanId = std::array<std::uint8_t, 8>;

TraceId NewTraceId();
SpanId NewSpanId();

// Lower-case hex only: W3C ids are case-sensitive on the wire.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseLowerHex(std::string_view text);

bool IsLowerHexDigit(char c);

}  // namespace dbpg::telemetry::tracer
