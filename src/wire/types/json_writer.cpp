#include "wire/types/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dbpg::wire::types {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes below 0x80 that go out unchanged; "<", ">" and "&" are escaped so the
// text is safe to embed in HTML.
constexpr std::array<bool, 128> MakeSafeTable() {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}
constexpr auto kSafe = MakeSafeTable();

// True when none of the eight bytes at `p` needs a look of its own: all are
// safe ASCII (a byte test per byte is what long plain texts spend most on).
bool SafeWord(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const auto has = [&](char c) { return has_zero(w ^ (kOnes * static_cast<unsigned char>(c))); };
  if ((w & kHigh) != 0 || ((w - kOnes * 0x20) & ~w & kHigh) != 0) return false;  // non-ASCII or control
  return !has('"') && !has('\\') && !has('<') && !has('>') && !has('&');
}

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at s[i] (2..4) and its code point, or 0
// when the bytes there do not form one.
std::size_t DecodeMultiByte(std::string_view s, std::size_t i, char32_t& rune) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char c0 = b(0);
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (left < 2 || !Continuation(b(1))) return 0;
    rune = (c0 & 0x1Fu) << 6 | (b(1) & 0x3Fu);
    return 2;
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
    if (b(1) < lo || b(1) > hi || !Continuation(b(2))) return 0;
    rune = (c0 & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    return 3;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (b(1) < lo || b(1) > hi || !Continuation(b(2)) || !Continuation(b(3))) return 0;
    rune = (c0 & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
    return 4;
  }
  return 0;
}

void EscapeAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, 6);
    }
  }
}

}  // namespace

void JsonWriter::Int(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::Uint(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

std::string_view NonFiniteText(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

namespace {
// Shortest round-trip digits; plain decimal for 1e-6 <= |x| < 1e21, exponent form outside.
char* FormatDoubleTo(char* first, char* last, double v) {
  const double a = std::fabs(v);
  const auto fmt = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific : std::chars_format::fixed;
  return std::to_chars(first, last, v, fmt).ptr;
}
}  // namespace

std::string FormatDouble(double v) {
  char buf[400];
  return std::string(buf, FormatDoubleTo(buf, buf + sizeof buf, v));
}

void JsonWriter::Double(double v) {
  if (!std::isfinite(v)) {
    Null();  // keeps the text well-formed; the writer has failed anyway
    Fail("json: unsupported value: " + std::string(NonFiniteText(v)));
    return;
  }
  // Fixed form of the largest doubles needs over 300 digits, but those use the
  // exponent form; 64 bytes cover every number that is written plain.
  char buf[64];
  out_.append(buf, FormatDoubleTo(buf, buf + sizeof buf, v));
}

void JsonWriter::String(std::string_view s) {
  out_.push_back('"');
  std::size_t run = 0;  // start of the pending unescaped bytes
  std::size_t i = 0;
  auto flush = [&](std::size_t end) { out_.append(s.data() + run, end - run); };
  while (i < s.size()) {
    while (i + 8 <= s.size() && SafeWord(s.data() + i)) i += 8;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kSafe[c]) {
        ++i;
        continue;
      }
      flush(i);
      EscapeAscii(out_, c);
      run = ++i;
      continue;
    }
    char32_t rune = 0;
    const std::size_t n = DecodeMultiByte(s, i, rune);
    if (n == 0) {
      flush(i);
      out_.append("\\ufffd");
      run = ++i;
      continue;
    }
    if (rune == 0x2028 || rune == 0x2029) {
      flush(i);
      out_.append(rune == 0x2028 ? "\\u2028" : "\\u2029");
      run = i + n;
    }
    i += n;
  }
  flush(s.size());
  out_.push_back('"');
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    const char quad[4] = {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
    out.append(quad, 4);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    const char quad[4] = {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], rest == 2 ? kAlphabet[(n >> 6) & 63] : '=',
                          '='};
    out.append(quad, 4);
  }
  return out;
}

void JsonWriter::Base64(std::string_view bytes) {
  out_.push_back('"');
  out_.append(Base64Encode(bytes));
  out_.push_back('"');
}

void JsonWriter::Value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      Null();
      return;
    case boost::json::kind::bool_:
      Bool(v.get_bool());
      return;
    case boost::json::kind::int64:
      Int(v.get_int64());
      return;
    case boost::json::kind::uint64:
      Uint(v.get_uint64());
      return;
    case boost::json::kind::double_:
      Double(v.get_double());
      return;
    case boost::json::kind::string:
      String(v.get_string());
      return;
    case boost::json::kind::array:
      BeginArray();
      for (const auto& e : v.get_array()) {
        Element();
        Value(e);
      }
      EndArray();
      return;
    case boost::json::kind::object: {
      // Members in byte order of their keys, whatever order they were built in.
      const auto& obj = v.get_object();
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return std::string_view(a->key()) < std::string_view(b->key()); });
      BeginObject();
      for (const auto* kv : members) {
        Key(kv->key());
        Value(kv->value());
      }
      EndObject();
      return;
    }
  }
}

void JsonWriter::Fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

}  // namespace dbpg::wire::types
