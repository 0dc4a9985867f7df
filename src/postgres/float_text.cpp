#include "postgres/float_text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace dbpg::postgres {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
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
  bool starts_well = !body.empty() && (std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.');
  if (!starts_well || !whole || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return {0, fmt::format("parsing \"{}\": invalid syntax", text)};
  }
  if (ec == std::errc::result_out_of_range) {
    std::string copy(body);
    v = std::strtod(copy.c_str(), nullptr);  // the process keeps the "C" locale
    if (std::isinf(v)) return {negative ? -v : v, fmt::format("parsing \"{}\": value out of range", text)};
  }
  return {negative ? -v : v, {}};
}

}  // namespace dbpg::postgres
