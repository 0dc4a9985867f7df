#pragma once
// Block-style YAML with mapping keys in ascending byte order.

#include <string>

#include <boost/json/value.hpp>

namespace dbpg::config {

[[nodiscard]] std::string BlockYaml(const boost::json::value& v);

}  // namespace dbpg::config
