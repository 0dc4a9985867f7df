/*
 * Adapts a plain list of header pairs to the reader and writer interfaces, matching names without
 * regard to case.
 */
#include "telemetry/tracer/carrier.hpp"

#include <algorithm>
#include <cctype>

namespace dbpg::telemetry::tracer {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// The views point into the headers' own strings and hold only while those stay unchanged.
std::vector<std::string_view> HeaderReader::Values(std::string_view key) const {
  std::vector<std::string_view> out;
  for (const auto& [name, value] : headers_) {
    if (EqualFold(name, key)) out.emplace_back(value);
  }
  return out;
}

void HeaderWriter::Set(std::string_view key, std::string value) {
  // Removes all spellings of the name before the new entry is appended last.
  std::erase_if(headers_, [&](const auto& h) { return EqualFold(h.first, key); });
  headers_.emplace_back(std::string(key), std::move(value));
}

}  // namespace dbpg::telemetry::tracer
