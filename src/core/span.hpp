#pragma once
// The trace identity carried by a context. Log lines, error bodies, metric
// exemplars and outbound calls read it from here.

#include <array>
#include <cstdint>
#include <string>

#include "core/context.hpp"

namespace dbpg::core {

struct SpanContext {
  std::array<std::uint8_t, 16> trace_id{};
  std::array<std::uint8_t, 8> span_id{};
  std::uint8_t flags = 0;
  std::string trace_state;
  bool remote = false;

  [[nodiscard]] bool IsValid() const;
  [[nodiscard]] std::string TraceIdHex() const;
  [[nodiscard]] std::string SpanIdHex() const;
};

// The context with `span` as its current span.
Context WithSpan(const Context& ctx, SpanContext span);
// The current span of ctx, or nullptr.
const SpanContext* SpanFrom(const Context& ctx);
// The current trace id as 32 lower-case hex digits; 32 zeros without a span.
std::string TraceIdHex(const Context& ctx);

}  // namespace dbpg::core
