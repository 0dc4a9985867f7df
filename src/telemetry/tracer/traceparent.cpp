/*
 * Converts between the traceparent header and a span context. Parsing checks length, version and
 * separators first, because the fixed offsets used afterwards rely on that layout, and then
 * decodes the hex fields.
 */
#include "telemetry/tracer/traceparent.hpp"

#include <fmt/format.h>

#include "telemetry/tracer/header_text.hpp"
#include "telemetry/tracer/ids.hpp"

namespace dbpg::telemetry::tracer {

namespace {

// Version, trace id, span id and flags with three dashes: 2 + 1 + 32 + 1 + 16 + 1 + 2.
constexpr std::size_t kVersion00Size = 55;

bool ValidShape(std::string_view v) {
  if (v.size() < kVersion00Size) return false;
  const std::string_view version = v.substr(0, 2);
  if (!IsLowerHexDigit(version[0]) || !IsLowerHexDigit(version[1]) || version == "ff") return false;
  if (v[2] != '-' || v[35] != '-' || v[52] != '-') return false;
  if (version == "00") return v.size() == kVersion00Size;
  // A later version may append fields, always after a separator.
  return v.size() == kVersion00Size || v[kVersion00Size] == '-';
}

}  // namespace

std::optional<core::SpanContext> ParseTraceParent(std::string_view value) {
  value = TrimOws(value);
  if (!ValidShape(value)) return std::nullopt;
  auto trace_id = ParseLowerHex<16>(value.substr(3, 32));
  auto span_id = ParseLowerHex<8>(value.substr(36, 16));
  auto flags = ParseLowerHex<1>(value.substr(53, 2));
  if (!trace_id || !span_id || !flags) return std::nullopt;
  core::SpanContext span;
  span.trace_id = *trace_id;
  span.span_id = *span_id;
  // Other bits are dropped: flags "03" become 0x01.
  span.flags = (*flags)[0] & kFlagSampled;
  span.remote = true;
  if (!span.IsValid()) return std::nullopt;
  return span;
}

// Writes version 00 even for a span that was read from a header of a later version.
std::string FormatTraceParent(const core::SpanContext& span) {
  return fmt::format("00-{}-{}-{:02x}", span.TraceIdHex(), span.SpanIdHex(), span.flags & kFlagSampled);
}

}  // namespace dbpg::telemetry::tracer
