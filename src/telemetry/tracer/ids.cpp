/*
 * Produces random ids from a per-thread generator and parses fixed-length hex into bytes.
 * Generation retries until some byte is non-zero; parsing checks length and case only, so an
 * all-zero text still parses.
 */
#include "telemetry/tracer/ids.hpp"

#include <algorithm>
#include <random>

#include "telemetry/tracer/header_text.hpp"

namespace dbpg::telemetry::tracer {

namespace {

// One generator per thread, seeded from the operating system's entropy, so
// concurrent requests neither contend nor share a sequence.
std::mt19937_64& Generator() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return gen;
}

template <std::size_t N>
std::array<std::uint8_t, N> RandomNonZero() {
  std::array<std::uint8_t, N> out{};
  auto& gen = Generator();
  // out starts as zeros, so the first pass always runs. Each 64-bit word fills eight bytes, lowest
  // first: 16 bytes take two words.
  while (std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; })) {
    for (std::size_t i = 0; i < N; i += 8) {
      std::uint64_t word = gen();
      for (std::size_t j = 0; j < 8 && i + j < N; ++j) out[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
  }
  return out;
}

}  // namespace

TraceId NewTraceId() { return RandomNonZero<16>(); }
SpanId NewSpanId() { return RandomNonZero<8>(); }

bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseLowerHex(std::string_view text) {
  // HexValue would accept upper case too, so this check must come first. It also guarantees that
  // no digit below yields -1.
  if (text.size() != 2 * N || !std::all_of(text.begin(), text.end(), IsLowerHexDigit)) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<std::uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
  }
  return out;
}

// The template body is visible only in this source file, so each length used elsewhere needs an
// instantiation here.
template std::optional<std::array<std::uint8_t, 1>> ParseLowerHex<1>(std::string_view);
template std::optional<std::array<std::uint8_t, 8>> ParseLowerHex<8>(std::string_view);
template std::optional<std::array<std::uint8_t, 16>> ParseLowerHex<16>(std::string_view);

}  // namespace dbpg::telemetry::tracer
