/*
 * Turns a nanosecond count into text: below a minute as a decimal in the largest unit that fits,
 * above it as hours and minutes followed by decimal seconds, using integer arithmetic throughout.
 */
#include "core/duration_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace dbpg::core {

namespace {

// whole.fraction of v in units of 10^digits, trailing zeros of the fraction dropped.
std::string Decimal(std::uint64_t v, int digits) {
  std::uint64_t unit = 1;
  for (int i = 0; i < digits; ++i) unit *= 10;
  // The padding keeps leading zeros: 1'050 with 3 digits gives 050, then 05, so the result is 1.05
  // and not 1.5.
  std::string frac = fmt::format("{:0{}}", v % unit, digits);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string out = fmt::format("{}", v / unit);
  if (!frac.empty()) out += "." + frac;
  return out;
}

std::string Positive(std::uint64_t ns) {
  constexpr std::uint64_t kUs = 1'000, kMs = 1'000'000, kS = 1'000'000'000, kMin = 60 * kS, kHour = 60 * kMin;
  if (ns < kUs) return fmt::format("{}ns", ns);
  if (ns < kMs) return Decimal(ns, 3) + "\u00b5s";
  if (ns < kS) return Decimal(ns, 6) + "ms";
  // Only the part below a minute, so 90.5s becomes 1m30.5s.
  const std::string seconds = Decimal(ns % kMin, 9) + "s";
  if (ns < kMin) return seconds;
  if (ns < kHour) return fmt::format("{}m", ns / kMin) + seconds;
  return fmt::format("{}h{}m", ns / kHour, ns % kHour / kMin) + seconds;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  if (n == 0) return "0s";
  if (n > 0) return Positive(static_cast<std::uint64_t>(n));
  // Negated as unsigned, because the smallest int64 has no positive counterpart and negating it as
  // signed would overflow.
  return "-" + Positive(0 - static_cast<std::uint64_t>(n));
}

}  // namespace dbpg::core
