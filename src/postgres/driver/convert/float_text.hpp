#pragma once
// Reading a decimal text as a 64-bit float, with the outcome of a lenient
// parser: "NaN" and "Infinity" (any case, optional sign) are accepted, a
// value beyond the float range gives an infinity together with an error,
// unreadable text gives 0 with an error.

#include <string>
#include <string_view>

namespace dbpg::postgres::driver::convert {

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

// Appends decimal `text` in the server's numeric form ("-" optional, digits,
// optionally "." and digits) as a JSON number with exactly its digits, less
// leading zeros of the integer part and trailing zeros of the fraction, when
// its value lies within the 64-bit float range: read as a double it gives
// what ParseFloatText gives. False, with nothing appended, for any other text
// (NaN, infinities, values beyond the float range, other spellings).
bool AppendExactDecimal(std::string& out, std::string_view text);

// The same for a decimal given as its parts: sign, integer digits and
// fraction digits (ASCII digits only; either may be empty, not both).
bool AppendExactDecimal(std::string& out, bool negative, std::string_view integer, std::string_view fraction);

// Appends an integer text that is already the JSON writer's form of its
// value (no sign but "-", no leading zero, at most 18 digits); false, with
// nothing appended, otherwise.
bool AppendCanonicalInteger(std::string& out, std::string_view text);

}  // namespace dbpg::postgres::driver::convert
