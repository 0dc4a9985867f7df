/*
 * Trims and decodes header text one character at a time, without consulting the locale.
 */
#include "telemetry/tracer/header_text.hpp"

namespace dbpg::telemetry::tracer {

// Returns a part of the caller's buffer, which must outlive it; all-blank input yields an empty
// view.
std::string_view TrimOws(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace dbpg::telemetry::tracer
