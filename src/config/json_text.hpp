#pragma once
// Indented JSON with object keys in ascending byte order at every level, for
// people to read (the `echo` output).

#include <string>

#include <boost/json/value.hpp>

namespace dbpg::config {

[[nodiscard]] std::string IndentedJson(const boost::json::value& v, int indent = 4);

}  // namespace dbpg::config
