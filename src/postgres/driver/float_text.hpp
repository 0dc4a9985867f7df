#pragma once
// Reading a decimal text as a 64-bit float, with the outcome of a lenient
// parser: "NaN" and "Infinity" (any case, optional sign) are accepted, a
// value beyond the float range gives an infinity together with an error,
// unreadable text gives 0 with an error.

#include <string>
#include <string_view>

namespace dbpg::postgres::driver {

struct FloatParse {
  double value = 0;
  std::string error;  // empty when the text was read
};

FloatParse ParseFloatText(std::string_view text);

// Appends the JSON number that writing the float of decimal `text` gives
// (shortest round-trip digits in plain form), taken from the text itself: a
// plain decimal of at most 15 significant digits, zero or between 1e-6 and
// 1e15 in size, less the trailing zeros of its fraction. Such a decimal is
// the shortest text of its float. False, with nothing appended, for any
// other text.
bool AppendShortDecimal(std::string& out, std::string_view text);

// Appends an integer text that is already the JSON writer's form of its
// value (no sign but "-", no leading zero, at most 18 digits); false, with
// nothing appended, otherwise.
bool AppendCanonicalInteger(std::string& out, std::string_view text);

}  // namespace dbpg::postgres::driver
