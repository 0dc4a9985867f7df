/*
 * Joins a table path and a column name into one identifier, keeping a column name with dots in one
 * piece.
 */
#include "query_builder/builder/column_path.hpp"

#include <string>

namespace dbpg::query_builder::builder {

Identifier getPath(std::string_view tablePath, std::string_view column) {
  if (column.find('.') != std::string_view::npos) return handleQualifiedColumnName(tablePath, column);
  std::string path(tablePath);
  path += '.';
  path += column;
  return ParseDottedName(path);
}

Identifier handleQualifiedColumnName(std::string_view tablePath, std::string_view column) {
  const auto dot = tablePath.find('.');
  Identifier id;
  // A path without a schema gives two parts: "orders" and "a.b" become "orders"."a.b".
  if (dot == std::string_view::npos) {
    id.parts = {std::string(tablePath), std::string(column)};
    return id;
  }
  const auto rest = tablePath.substr(dot + 1);
  // Without a second dot, find returns npos and substr takes the whole rest.
  id.parts = {std::string(tablePath.substr(0, dot)), std::string(rest.substr(0, rest.find('.'))), std::string(column)};
  return id;
}

}  // namespace dbpg::query_builder::builder
