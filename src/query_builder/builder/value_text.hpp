#pragma once
// Text forms of values: plain decimal numbers for SQL literals, and the
// default text form used to build LIKE patterns.

#include <string>

#include "query_builder/common/rule.hpp"

namespace dbpg::query_builder::builder {

// Fewest digits that reproduce x, never in exponent form: 10, 1.5, 0.000001.
// x must be finite.
std::string PlainDecimal(double x);

// The default text form: texts as they are, numbers in the shortest form with
// an exponent from 1e+06 up and below 0.0001 (1e-05), true/false, "<nil>" for
// null, lists as "[a b]" and objects as "map[k:v]" with keys sorted.
std::string DefaultText(const common::FilterValue& v);

}  // namespace dbpg::query_builder::builder
