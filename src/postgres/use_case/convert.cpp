/*
 * Rewrites single column values into the form the service answers with. convert picks a converter
 * by the driver's type name; a value that does not hold the kind a converter expects passes
 * through unchanged, and a time or number text that cannot be read leaves a diagnostic and not an
 * error. Money has two ways out, a double from parseMoneyString and decimal text from
 * AppendMoneyDecimal, and both split the text at MoneySeparator, so they agree on where the
 * fraction starts.
 */
#include "postgres/use_case/convert.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "postgres/driver/convert/float_text.hpp"
#include "postgres/use_case/diagnostics.hpp"

namespace dbpg::postgres::use_case {

namespace {

using wire::plugin_client::RowValue;

struct TimeTzReading {
  const char* name;
  bool blank_before_offset;
};

// Tried in this order. "12:30:00 +02" therefore fails the first reading, which writes a
// diagnostic, and succeeds with the second.
constexpr TimeTzReading kTimeTzReadings[] = {{"HH:MM:SS±HH", false}, {"HH:MM:SS ±HH", true}};

// Leaves `out` alone when it fails; the length test comes first, so no byte past the end is read.
bool TwoDigits(std::string_view s, std::size_t at, int& out) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Reads `text` by one reading; the normalised text, or the reason it failed.
std::string ReadTimeTz(std::string_view text, const TimeTzReading& reading, std::string& error) {
  int h = 0, m = 0, s = 0, off = 0;
  // Each fixed position is read only after a length test, so a short text fails here and never
  // reads past its end.
  if (!TwoDigits(text, 0, h) || text.size() < 3 || text[2] != ':' || !TwoDigits(text, 3, m) || text.size() < 6 ||
      text[5] != ':' || !TwoDigits(text, 6, s)) {
    error = "cannot read the clock";
    return {};
  }
  // "24:00:00" and a 60th second are refused.
  if (h > 23 || m > 59 || s > 59) {
    error = "clock out of range";
    return {};
  }
  std::size_t at = 8;
  // A dot without a digit after it is not skipped and fails later as a bad offset.
  if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9') {
    ++at;  // a fraction of a second is accepted and dropped
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  // The test itself steps over the blank, so `at` then stands on the sign.
  if (reading.blank_before_offset && (at >= text.size() || text[at++] != ' ')) {
    error = "missing blank before the offset";
    return {};
  }
  if (at >= text.size() || (text[at] != '+' && text[at] != '-') || !TwoDigits(text, at + 1, off)) {
    error = "cannot read the offset";
    return {};
  }
  // A zero offset is always written with a plus: "-00" becomes "+00:00".
  char sign = off == 0 ? '+' : text[at];
  // The offset is a sign and two digits, nothing more: "+05:30" fails with the extra text ":30".
  if (at + 3 != text.size()) {
    error = fmt::format("extra text \"{}\"", text.substr(at + 3));
    return {};
  }
  // "12:30:45.5+02" comes out as "12:30:45 +02:00".
  return fmt::format("{:02}:{:02}:{:02} {}{:02}:00", h, m, s, sign, off);
}

RowValue ConvertTimeTz(RowValue value) {
  const auto* text = value.If<std::string>();
  if (text == nullptr) return value;
  for (const auto& reading : kTimeTzReadings) {
    std::string error;
    auto out = ReadTimeTz(*text, reading, error);
    // An empty error is the sign of success, so ReadTimeTz must set a text on every failing path.
    if (error.empty()) return RowValue::Text(std::move(out));
    WriteDiagnostic(fmt::format("parse time with time zone \"{}\" as {}: {}", *text, reading.name, error));
  }
  // No reading fitted: the text goes out as it came, with one diagnostic written for each reading.
  return value;
}

RowValue ConvertNumeric(const RowValue& value) {
  const auto* text = value.If<std::string>();
  if (text == nullptr) return value;
  auto parsed = driver::convert::ParseFloatText(*text);
  if (!parsed.error.empty()) WriteDiagnostic(parsed.error);
  // The parsed value is used even after an error, so a numeric text always becomes a number.
  return RowValue::Float(parsed.value);
}

RowValue ConvertMoney(const RowValue& value) {
  const auto* text = value.If<std::string>();
  if (text == nullptr) return value;
  auto parsed = parseMoneyString(*text);
  if (!parsed) WriteDiagnostic(parsed.error().What());
  // A money text that cannot be read becomes 0.
  return RowValue::Float(parsed.value_or(0));
}

RowValue ConvertJson(RowValue value) {
  if (const auto* bytes = value.If<RowValue::Bytes>()) return RowValue::Text(bytes->data);
  return value;
}

std::string DigitsOnly(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// The decimal separator of a money text: its last "." or ","; the first byte never is one.
std::size_t MoneySeparator(std::string_view text) {
  // The comparison happens before the step, so the index runs from the last byte down to 1, and an
  // empty text never enters the loop.
  for (std::size_t i = text.size(); i-- > 1;) {
    if (text[i] == '.' || text[i] == ',') return i;
  }
  return std::string_view::npos;
}

// The digits of `text` into `buf`; nullopt when they do not fit.
template <std::size_t N>
std::optional<std::string_view> DigitsInto(std::string_view text, std::array<char, N>& buf) {
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    // Tested only when another digit arrives, so exactly N digits still fit. The returned view
    // points into `buf`, which must outlive it.
    if (n == N) return std::nullopt;
    buf[n++] = c;
  }
  return std::string_view(buf.data(), n);
}

}  // namespace

RowValue convert(RowValue value, std::string_view type_name) {
  if (value.IsNull()) return value;
  if (type_name == "1266") return ConvertTimeTz(std::move(value));
  if (type_name == "JSON") return ConvertJson(std::move(value));
  if (type_name == "NUMERIC") return ConvertNumeric(value);
  if (type_name == "790") return ConvertMoney(value);
  return value;
}

// For "-$1,234.50" the last separator is the dot: the integer digits are "1234", the fraction
// "50", and the sign is put back at the end, giving -1234.5.
core::Result<double> parseMoneyString(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  // The decimal separator is the last "." or ","; the first byte never is one.
  std::string integer, fraction;
  if (const std::size_t sep = MoneySeparator(text); sep != std::string_view::npos) {
    integer = DigitsOnly(text.substr(0, sep));
    fraction = DigitsOnly(text.substr(sep));
  }
  auto parsed = driver::convert::ParseFloatText(integer + "." + fraction);
  if (!parsed.error.empty()) {
    return core::Fail(fmt::format("failed to parse money value with err: {}", parsed.error));
  }
  return negative ? -parsed.value : parsed.value;
}

// Returns false with `out` untouched when there is no separator or one side has more than 64
// digits.
bool AppendMoneyDecimal(std::string& out, std::string_view text) {
  const std::size_t sep = MoneySeparator(text);
  if (sep == std::string_view::npos) return false;
  // Money is a 64-bit count of the currency's smallest unit: its text is short.
  std::array<char, 64> integer_buf{}, fraction_buf{};
  const auto integer = DigitsInto(text.substr(0, sep), integer_buf);
  const auto fraction = DigitsInto(text.substr(sep), fraction_buf);
  if (!integer || !fraction) return false;
  // front() is valid here: a separator was found at position 1 or later, so the text is not empty.
  return driver::convert::AppendExactDecimal(out, text.front() == '-', *integer, *fraction);
}

}  // namespace dbpg::postgres::use_case
