/*
 * Builds the text pieces of a key=value log line. AppendKeyValue asks NeedsQuoting whether a value
 * can go in raw; if not, QuoteString walks its bytes, escaping ASCII one by one and decoding
 * longer sequences with DecodeUtf8, so a quoted value holds no raw control character and no
 * invalid UTF-8. Nothing is kept between calls: the caller owns the line and adds pairs to it in
 * order.
 */
#include "observability/line_format.hpp"

#include <ctime>
#include <utility>

#include <fmt/format.h>

namespace dbpg::observability {

namespace {

bool IsBare(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '@' || c == '^' || c == '_' || c == '+';
}

// Code points written escaped although valid: spaces other than U+0020,
// separators, invisible format characters, private use and non-characters.
// Unassigned code points are not tracked and pass as they are.
bool IsNonPrintable(char32_t r) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x80, 0x9f},       {0xa0, 0xa0},       {0xad, 0xad},       {0x600, 0x605},   {0x61c, 0x61c},   {0x6dd, 0x6dd},
      {0x70f, 0x70f},     {0x1680, 0x1680},   {0x180e, 0x180e},   {0x2000, 0x200f}, {0x2028, 0x202f}, {0x205f, 0x2064},
      {0x2066, 0x206f},   {0x3000, 0x3000},   {0xe000, 0xf8ff},   {0xfeff, 0xfeff}, {0xfff9, 0xfffb}, {0xfffe, 0xffff},
      {0xe0001, 0xe0001}, {0xe0020, 0xe007f}, {0xf0000, 0x10ffff}};
  for (const auto& [lo, hi] : kRanges) {
    if (r >= lo && r <= hi) return true;
  }
  return false;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& out) {
  // The caller must pass i < s.size(). `out` may already be changed when 0 is returned, so use it
  // only with a nonzero length.
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t min = 0;
  // 0x80-0xbf are continuation bytes and 0xc0 and 0xc1 could only start overlong forms, so none of
  // them is taken as a first byte.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, out = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, out = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, out = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 80 A8 goes 0x2, 0x80, 0x2028.
    out = (out << 6) | (b & 0x3f);
  }
  // `min` catches overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes must
  // reach.
  if (out < min || out > 0x10ffff || (out >= 0xd800 && out <= 0xdfff)) return 0;
  return len;
}

void AppendAsciiEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  // QuoteString passes only bytes below 0x80, so from that caller the upper test matches just
  // 0x7f.
  if (c < 0x20 || c >= 0x7f) {
    out += fmt::format("\\x{:02x}", c);
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

bool NeedsQuoting(std::string_view value) {
  for (char c : value) {
    if (!IsBare(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string QuoteString(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      AppendAsciiEscaped(out, c);
      ++i;
      continue;
    }
    char32_t r = 0;
    const std::size_t len = DecodeUtf8(value, i, r);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", c);  // a stray byte, shown as such
      // Skips one byte only, so a valid sequence starting right after the bad byte is still
      // decoded.
      ++i;
    } else if (IsNonPrintable(r)) {
      out += r < 0x10000 ? fmt::format("\\u{:04x}", static_cast<std::uint32_t>(r))
                         : fmt::format("\\U{:08x}", static_cast<std::uint32_t>(r));
      i += len;
    } else {
      out.append(value.substr(i, len));
      i += len;
    }
  }
  out += '"';
  return out;
}

void AppendKeyValue(std::string& line, std::string_view key, std::string_view value) {
  if (!line.empty()) line += ' ';
  line.append(key);
  line += '=';
  // Only the value is checked; the key goes in as given.
  if (NeedsQuoting(value)) {
    line += QuoteString(value);
  } else {
    line.append(value);
  }
}

std::string LocalTimeText(TimePoint t) {
  // Rounds down rather than towards zero, so half a second before the epoch gives -1, not 0.
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm local{};
  // Fills a local buffer, so threads formatting at once do not share a result.
  localtime_r(&secs, &local);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buf, n);
}

}  // namespace dbpg::observability
