/*
 * Turns decimal text into doubles, and copies decimal or integer text into JSON output when its
 * own digits can serve as the number. ParseFloatText does the numeric reading, while the Append
 * functions inspect characters and avoid a conversion, except for one range check that calls
 * ParseFloatText. Each Append function finishes its checks before its first write, so a false
 * result leaves the output as it was and the caller can try another form.
 */
#include "postgres/driver/convert/float_text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace dbpg::postgres::driver::convert {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  // The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

FloatParse ParseFloatText(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    return {negative ? -HUGE_VAL : HUGE_VAL, {}};
  }
  if (EqualFold(body, "nan")) return {std::numeric_limits<double>::quiet_NaN(), {}};
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  bool whole = end == body.data() + body.size();
  // The sign is already removed, but from_chars would itself take a second minus or its own
  // spellings of nan and infinity. Requiring a digit or a dot first rejects texts such as "+-5".
  bool starts_well = !body.empty() && (std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.');
  if (!starts_well || !whole || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return {0, fmt::format("parsing \"{}\": invalid syntax", text)};
  }
  // from_chars reports overflow and underflow alike and leaves v unchanged, so strtod decides
  // which it was. "1e400" becomes infinity with an error, "1e-400" becomes 0 without one.
  if (ec == std::errc::result_out_of_range) {
    std::string copy(body);
    v = std::strtod(copy.c_str(), nullptr);  // the process keeps the "C" locale
    if (std::isinf(v)) return {negative ? -v : v, fmt::format("parsing \"{}\": value out of range", text)};
  }
  return {negative ? -v : v, {}};
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t DigitRun(std::string_view s, std::size_t from) {
  std::size_t end = from;
  while (end < s.size() && IsDigit(s[end])) ++end;
  return end - from;
}

}  // namespace

bool AppendShortDecimal(std::string& out, std::string_view text) {
  const bool negative = text.starts_with('-');
  const std::string_view body = text.substr(negative ? 1 : 0);
  const std::size_t whole = DigitRun(body, 0);
  if (whole == 0 || (whole > 1 && body[0] == '0')) return false;
  std::string_view fraction;
  if (whole < body.size()) {
    if (body[whole] != '.') return false;
    fraction = body.substr(whole + 1);
    if (fraction.empty() || DigitRun(fraction, 0) != fraction.size()) return false;
    fraction = fraction.substr(0, fraction.find_last_not_of('0') + 1);
  }
  const std::string_view integer = body.substr(0, whole);
  std::size_t significant = 0;
  if (integer != "0") {
    // From 2^53 on, the plain form writes the float's exact integer, not the text's digits.
    if (whole > 15) return false;
    // Trailing zeros of a pure integer do not count: "1200" has 2 significant digits, "100.5" has
    // 4.
    significant = fraction.empty() ? integer.find_last_not_of('0') + 1 : whole + fraction.size();
  } else if (!fraction.empty()) {
    // The trimmed fraction is not empty, so a nonzero digit exists. For "0.0000012" first is 5 and
    // two digits count; "0.0000001" has first 6 and is refused.
    const std::size_t first = fraction.find_first_not_of('0');
    if (first >= 6) return false;  // below 1e-6: exponent form
    significant = fraction.size() - first;
  }
  // A double preserves any decimal of up to 15 significant digits, so a longer text may not match
  // the shortest form of its float.
  if (significant > 15) return false;
  if (negative) out += '-';
  out.append(integer);
  if (!fraction.empty()) {
    out += '.';
    out.append(fraction);
  }
  return true;
}

bool AppendExactDecimal(std::string& out, std::string_view text) {
  const bool negative = text.starts_with('-');
  const std::string_view body = text.substr(negative ? 1 : 0);
  const std::size_t whole = DigitRun(body, 0);
  if (whole == 0) return false;
  std::string_view fraction;
  if (whole < body.size()) {
    if (body[whole] != '.') return false;
    fraction = body.substr(whole + 1);
    if (fraction.empty() || DigitRun(fraction, 0) != fraction.size()) return false;
  }
  return AppendExactDecimal(out, negative, body.substr(0, whole), fraction);
}

bool AppendExactDecimal(std::string& out, bool negative, std::string_view integer, std::string_view fraction) {
  if (integer.empty() && fraction.empty()) return false;
  // With only zeros, or no digits, the search gives npos and min caps it at the size. "007"
  // becomes "7" and "000" becomes empty, which is written as "0" below.
  integer.remove_prefix(std::min(integer.find_first_not_of('0'), integer.size()));
  fraction = fraction.substr(0, fraction.find_last_not_of('0') + 1);  // npos + 1 == 0: all zeros
  // The largest double is below 1e309: only a 309-digit integer part needs reading.
  if (integer.size() > 309) return false;
  // At 309 digits the leading digits decide: 1 followed by 308 zeros is finite, 2 followed by 308
  // zeros is not.
  if (integer.size() == 309 && std::isinf(ParseFloatText(integer).value)) return false;
  if (negative) out += '-';
  if (integer.empty()) {
    out += '0';
  } else {
    out.append(integer);
  }
  if (!fraction.empty()) {
    out += '.';
    out.append(fraction);
  }
  return true;
}

bool AppendCanonicalInteger(std::string& out, std::string_view text) {
  const bool negative = text.starts_with('-');
  const std::string_view digits = text.substr(negative ? 1 : 0);
  const std::size_t n = DigitRun(digits, 0);
  // Eighteen digits always fit a signed 64-bit integer. "0" passes, while "-0" and "007" fail
  // because an integer writer would not produce them.
  if (n == 0 || n != digits.size() || n > 18 || (digits[0] == '0' && (n > 1 || negative))) return false;
  out.append(text);
  return true;
}

}  // namespace dbpg::postgres::driver::convert
