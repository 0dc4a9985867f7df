/*
 * Keeps a span in a context under one key, reads it back and renders its ids as lower-case hex.
 * Readers get a pointer that is null when no span was set; the hex helper for contexts turns that
 * null into zeros.
 */
#include "core/span.hpp"

#include <algorithm>

namespace dbpg::core {

namespace {
constexpr const char* kSpanKey = "core.span";

template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(2 * N, '0');
  for (std::size_t i = 0; i < N; ++i) {
    // The high half of the byte goes first: 0xaf gives "af".
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  return out;
}

template <std::size_t N>
bool NonZero(const std::array<std::uint8_t, N>& bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
}
}  // namespace

// An id whose bytes are all zero counts as unset, and one unset id makes the span invalid.
bool SpanContext::IsValid() const { return NonZero(trace_id) && NonZero(span_id); }
std::string SpanContext::TraceIdHex() const { return Hex(trace_id); }
std::string SpanContext::SpanIdHex() const { return Hex(span_id); }

Context WithSpan(const Context& ctx, SpanContext span) { return ctx.WithValue(kSpanKey, std::move(span)); }

const SpanContext* SpanFrom(const Context& ctx) { return ctx.Value<SpanContext>(kSpanKey); }

std::string TraceIdHex(const Context& ctx) {
  const SpanContext* s = SpanFrom(ctx);
  return s ? s->TraceIdHex() : std::string(32, '0');
}

}  // namespace dbpg::core
