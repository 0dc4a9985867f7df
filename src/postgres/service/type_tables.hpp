#pragma once
// Classification of database type names: base type and excluded types.

#include <string_view>

#include "wire/types/enums.hpp"

namespace dbpg::postgres::service {

// The base type of a database type name; ColumnTypeString when unknown.
wire::types::ColumnType DetectBaseType(std::string_view type_name);

// True for the types left out of column lists and loaded rows.
bool ExcludeType(std::string_view type_name);

}  // namespace dbpg::postgres::service
