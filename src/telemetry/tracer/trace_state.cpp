/*
 * Checks a tracestate header value and rebuilds it in compact form. ParseTraceState splits the
 * value into trimmed members, validates each key and value, and gives up on the whole header at
 * the first bad one. The pieces are views into the caller's text, so the result is assembled in a
 * string of its own.
 */
#include "telemetry/tracer/trace_state.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "telemetry/tracer/header_text.hpp"

namespace dbpg::telemetry::tracer {

namespace {

constexpr std::size_t kMaxTraceStateMembers = 32;

bool IsLcAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsKeyChar(char c) { return IsLcAlpha(c) || IsDigit(c) || c == '_' || c == '-' || c == '*' || c == '/'; }

bool AllKeyChars(std::string_view s) { return std::all_of(s.begin(), s.end(), IsKeyChar); }

bool ValidSimpleKey(std::string_view k) { return !k.empty() && k.size() <= 256 && IsLcAlpha(k[0]) && AllKeyChars(k); }

// Either a simple key or "tenant@system". Both forms allow the same total length: 241 + 1 + 14 =
// 256. A second '@' fails because it is not a key character.
bool ValidKey(std::string_view k) {
  const auto at = k.find('@');
  if (at == std::string_view::npos) return ValidSimpleKey(k);
  const std::string_view tenant = k.substr(0, at);
  const std::string_view system = k.substr(at + 1);
  return !tenant.empty() && tenant.size() <= 241 && (IsLcAlpha(tenant[0]) || IsDigit(tenant[0])) &&
         AllKeyChars(tenant) && !system.empty() && system.size() <= 14 && IsLcAlpha(system[0]) && AllKeyChars(system);
}

// Blanks may stand inside a value but not at its end.
bool ValidValue(std::string_view v) {
  if (v.empty() || v.size() > 256 || v.back() == ' ') return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != ',' && c != '='; });
}

std::vector<std::string_view> SplitMembers(std::string_view value) {
  std::vector<std::string_view> out;
  while (true) {
    const auto comma = value.find(',');
    // Empty members are dropped here, so they do not count toward the limit of 32.
    if (auto m = TrimOws(value.substr(0, comma)); !m.empty()) out.push_back(m);
    if (comma == std::string_view::npos) return out;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<std::string> ParseTraceState(std::string_view value) {
  const auto members = SplitMembers(value);
  if (members.size() > kMaxTraceStateMembers) return std::nullopt;
  std::set<std::string_view> keys;
  std::string out;
  for (std::string_view m : members) {
    const auto eq = m.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = m.substr(0, eq);
    // The split was at the first '=', so "a=1=2" fails on its value "1=2". insert reports false
    // for a repeated key.
    if (!ValidKey(key) || !ValidValue(m.substr(eq + 1)) || !keys.insert(key).second) return std::nullopt;
    if (!out.empty()) out.push_back(',');
    out.append(m);
  }
  // "a=1, ,b=2" comes out as "a=1,b=2"; input without members gives an empty string, not nullopt.
  return out;
}

}  // namespace dbpg::telemetry::tracer
