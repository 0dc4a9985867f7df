#pragma once
// Reading a decimal text as a 64-bit float, with the outcome of a lenient
// parser: "NaN" and "Infinity" (any case, optional sign) are accepted, a
// value beyond the float range gives an infinity together with an error,
// unreadable text gives 0 with an error.

#include <string>
#include <string_view>

namespace dbpg::postgres {

struct FloatParse {
  double value = 0;
  std::string error;  // empty when the text was read
};

FloatParse ParseFloatText(std::string_view text);

}  // namespace dbpg::postgres
