/*
 * Converts between a baggage header value and a member list, and stores that list in a context.
 * Parsing splits at commas, then at semicolons, then at the first equals sign, and percent-decodes
 * the value. It is all or nothing: one malformed member rejects the whole header. Formatting
 * encodes values again but writes keys and properties verbatim.
 */
#include "telemetry/tracer/baggage.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "telemetry/tracer/header_text.hpp"

namespace dbpg::telemetry::tracer {

namespace {

constexpr const char* kBaggageKey = "tracer.baggage";
constexpr std::size_t kMaxBaggageMembers = 180;
constexpr std::size_t kMaxMemberBytes = 4096;
constexpr std::size_t kMaxBytes = 8192;

bool IsTokenChar(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also finds the terminating zero, so a NUL byte has to be excluded first.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Printable ASCII except blank, double quote, comma, semicolon and backslash. Comma and semicolon
// are separators, so they must arrive percent-encoded.
bool IsBaggageOctet(char c) {
  return c == 0x21 || (c >= 0x23 && c <= 0x2b) || (c >= 0x2d && c <= 0x3a) || (c >= 0x3c && c <= 0x5b) ||
         (c >= 0x5d && c <= 0x7e);
}

bool IsToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar); }

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!IsBaggageOctet(s[i])) return std::nullopt;
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be present: "%41" decodes to "A", while "%4" fails.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexValue(s[i + 1]);
    const int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

// Accepts a bare token or token=value. The decoded value is only a validity test, as properties
// are kept in their encoded form.
bool ValidProperty(std::string_view p) {
  const auto eq = p.find('=');
  if (eq == std::string_view::npos) return IsToken(TrimOws(p));
  return IsToken(TrimOws(p.substr(0, eq))) && PercentDecode(TrimOws(p.substr(eq + 1))).has_value();
}

std::optional<BaggageMember> ParseMember(std::string_view text) {
  text = TrimOws(text);
  // Measured after trimming, so blanks around a member don't count towards its limit.
  if (text.size() > kMaxMemberBytes) return std::nullopt;
  const auto semi = text.find(';');
  const std::string_view pair = text.substr(0, semi);
  // Only the first equals sign separates: "a=b=c" has key "a" and value "b=c".
  const auto eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  BaggageMember m;
  m.key = std::string(TrimOws(pair.substr(0, eq)));
  auto value = PercentDecode(TrimOws(pair.substr(eq + 1)));
  if (!IsToken(m.key) || !value) return std::nullopt;
  m.value = std::move(*value);
  if (semi == std::string_view::npos) return m;
  // Starts at the semicolon, which FormatBaggage relies on when it appends properties without a
  // separator. For "k=v;p=1" this is ";p=1".
  std::string_view props = text.substr(semi);
  for (std::string_view rest = props.substr(1);;) {
    const auto next = rest.find(';');
    if (!ValidProperty(rest.substr(0, next))) return std::nullopt;
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  m.properties = std::string(props);
  return m;
}

// A repeated key moves to the end: a=1,b=2,a=3 leaves b=2,a=3.
void Upsert(Baggage& b, BaggageMember m) {
  auto same = std::find_if(b.members.begin(), b.members.end(), [&](const auto& x) { return x.key == m.key; });
  if (same != b.members.end()) b.members.erase(same);
  b.members.push_back(std::move(m));
}

std::string PercentEncode(std::string_view s) {
  std::string out;
  for (char c : s) {
    // The percent sign is a legal octet but must be escaped, or decoding would take it for an
    // escape: "50% off" becomes "50%25%20off".
    if (IsBaggageOctet(c) && c != '%') {
      out.push_back(c);
    } else {
      fmt::format_to(std::back_inserter(out), "%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace

std::optional<Baggage> ParseBaggage(std::string_view value) {
  if (value.size() > kMaxBytes) return std::nullopt;
  Baggage b;
  if (TrimOws(value).empty()) return b;
  std::size_t count = 0;
  while (true) {
    const auto comma = value.find(',');
    auto member = ParseMember(value.substr(0, comma));
    // Repeated keys count towards the limit too, although Upsert keeps just one of them.
    if (!member || ++count > kMaxBaggageMembers) return std::nullopt;
    Upsert(b, std::move(*member));
    if (comma == std::string_view::npos) return b;
    value.remove_prefix(comma + 1);
  }
}

std::string FormatBaggage(const Baggage& baggage) {
  std::string out;
  for (const auto& m : baggage.members) {
    if (!out.empty()) out.push_back(',');
    out += m.key + "=" + PercentEncode(m.value) + m.properties;
  }
  return out;
}

core::Context WithBaggage(const core::Context& ctx, Baggage baggage) {
  return ctx.WithValue(kBaggageKey, std::move(baggage));
}

const Baggage* BaggageFrom(const core::Context& ctx) { return ctx.Value<Baggage>(kBaggageKey); }

}  // namespace dbpg::telemetry::tracer
