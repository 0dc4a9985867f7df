#pragma once
// The name of a column qualified by its table path.

#include <string_view>

#include "query_builder/builder/identifier.hpp"

namespace dbpg::query_builder::builder {

// "public.orders" and "amount" give "public"."orders"."amount"; a column name
// with a dot is handled by handleQualifiedColumnName.
Identifier getPath(std::string_view tablePath, std::string_view column);

// Keeps the column whole as one part after the schema and table taken from
// the table path: "public.orders" and "a.b" give "public"."orders"."a.b".
Identifier handleQualifiedColumnName(std::string_view tablePath, std::string_view column);

}  // namespace dbpg::query_builder::builder
