/*
 * Writes a duration with units chosen by its size: below a second a single unit with a decimal
 * fraction, from there on seconds preceded by minutes and hours as needed.
 */
#include "cmd/duration.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace dbpg::cmd {

namespace {

// v / 10^digits with the fraction's trailing zeros (and a bare dot) dropped.
std::string Fixed(std::uint64_t v, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = fmt::format("{}", v / scale);
  // Padding to the full width keeps leading zeros: 1050000 with 6 digits gives "050000", trimmed
  // to "05", hence "1.05".
  std::string frac = fmt::format("{:0{}}", v % scale, digits);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) out += "." + frac;
  return out;
}

// Built from the right: 90 s leaves "30s" and 1 minute, giving "1m30s"; 7200 s gives "2h0m0s".
// Hours are the largest unit and grow without limit.
std::string Magnitude(std::uint64_t ns) {
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli, kMinute = 60 * kSecond;
  if (ns < kMicro) return fmt::format("{}ns", ns);
  if (ns < kMilli) return Fixed(ns, 3) + "\u00b5s";
  if (ns < kSecond) return Fixed(ns, 6) + "ms";
  std::string out = Fixed(ns % kMinute, 9) + "s";
  const std::uint64_t minutes = ns / kMinute;
  if (minutes == 0) return out;
  out = fmt::format("{}m", minutes % 60) + out;
  if (minutes < 60) return out;
  return fmt::format("{}h", minutes / 60) + out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  // Zero would otherwise come out as "0ns".
  if (n == 0) return "0s";
  // Negate in unsigned arithmetic so the most negative value survives.
  const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  return (n < 0 ? "-" : "") + Magnitude(magnitude);
}

}  // namespace dbpg::cmd
