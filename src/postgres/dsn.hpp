#pragma once
// The PostgreSQL connection URL built from the connection fields.

#include <string>
#include <string_view>

#include "postgres/fields.hpp"

namespace dbpg::plugin_service {

// URL query-component escaping: letters, digits and "-_.~" stay, a blank
// becomes "+", every other byte "%XX".
std::string QueryEscape(std::string_view text);

// postgres://user:password@host:port/database?client_encoding=UTF8
std::string GetDSN(const Fields& connect_fields);

}  // namespace dbpg::plugin_service
