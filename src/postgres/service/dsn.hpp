#pragma once
// The PostgreSQL connection URL built from the connection fields.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "postgres/service/fields.hpp"

namespace dbpg::postgres::service {

// URL escaping: letters, digits and "-_.~" stay, every other byte becomes
// "%XX". A blank is "%20", never "+": the user-info and path of a URL (where
// these values go) read "+" as a plus sign, while every decoder reads "%20" as
// a blank.
std::string QueryEscape(std::string_view text);

// postgres://user:password@host:port/database?client_encoding=UTF8, with
// "&sslmode=<mode>" when the `ssl` field names a mode; fails as SslModeOf.
core::Result<std::string> GetDSN(const Fields& connect_fields);

}  // namespace dbpg::postgres::service
