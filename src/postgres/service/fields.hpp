#pragma once
// Reading the connection and query fields that every request carries.

#include <string>
#include <string_view>
#include <vector>

#include "wire/types/field_info.hpp"

namespace dbpg::postgres::service {

using Fields = std::vector<wire::types::FieldValue>;

// The value of the first field called `name` (exact match); empty when none.
std::string_view FieldValueOf(const Fields& fields, std::string_view name);

// `text` without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

// The user's SQL: the first "sql" field, trimmed, without trailing semicolons.
std::string PrepareSql(const Fields& query_fields);

// The SQL as a derived table: "(sql) t ".
std::string Subquery(std::string_view sql);

}  // namespace dbpg::postgres::service
