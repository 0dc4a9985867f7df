#pragma once
// The W3C "traceparent" header: "{version}-{trace-id}-{parent-id}-{flags}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/span.hpp"

namespace dbpg::telemetry::tracer {

inline constexpr std::uint8_t kFlagSampled = 0x01;

// The remote span context of a header value, or nothing when the value is
// invalid. Version 00 must be exactly 55 characters; later versions are read
// by the 00 layout and may carry more fields after a '-'; version ff, upper
// case hex and all-zero ids are invalid. Only the sampled flag is kept, the
// one flag this version defines.
std::optional<core::SpanContext> ParseTraceParent(std::string_view value);

// "00-<trace id>-<span id>-<flags>" of a valid span context.
std::string FormatTraceParent(const core::SpanContext& span);

}  // namespace dbpg::telemetry::tracer
