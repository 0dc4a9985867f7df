/*
 * Builds a timestamped exemplar from a value and its labels, or nothing when the labels are
 * invalid or too long.
 */
#include "telemetry/router_prometheus/exemplar.hpp"

namespace dbpg::telemetry::router_prometheus {

namespace {

constexpr std::size_t kMaxExemplarRunes = 128;

std::size_t Runes(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so the two-byte "é" counts as
  // one.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

}  // namespace

std::optional<Exemplar> MakeExemplar(double value, const Labels& labels) {
  std::size_t runes = 0;
  for (const auto& [name, v] : labels) {
    if (!IsValidLabelName(name) || !IsValidUtf8(v)) return std::nullopt;
    runes += Runes(name) + Runes(v);
  }
  // The limit covers all names and values together; exactly 128 still passes.
  if (runes > kMaxExemplarRunes) return std::nullopt;
  Labels sorted = labels;
  SortByName(sorted);
  return Exemplar{std::move(sorted), value, std::chrono::system_clock::now()};
}

}  // namespace dbpg::telemetry::router_prometheus
