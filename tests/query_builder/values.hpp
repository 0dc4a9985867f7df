#pragma once
// Filter values as a request delivers them: parsed JSON with every number a double.

#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "query_builder/common/rule.hpp"

namespace dbpg::testing {

inline void NumbersToDoubles(boost::json::value& v) {
  if (v.is_int64()) v = static_cast<double>(v.get_int64());
  if (v.is_uint64()) v = static_cast<double>(v.get_uint64());
  if (v.is_array()) {
    for (auto& e : v.get_array()) NumbersToDoubles(e);
  }
  if (v.is_object()) {
    for (auto& kv : v.get_object()) NumbersToDoubles(kv.value());
  }
}

inline query_builder::common::FilterValue Json(std::string_view text) {
  auto v = boost::json::parse(text);
  NumbersToDoubles(v);
  return v;
}

}  // namespace dbpg::testing
