/*
 * Groups a flat column listing into tables in one pass, and converts a listing row to JSON. Rows
 * of one table need not be adjacent, since a map remembers where each table stands.
 */
#include "query_builder/sql_helpers/custom_scheme.hpp"

#include <unordered_map>

#include <fmt/format.h>

namespace dbpg::query_builder::sql_helpers {

std::vector<common::Table> CustomSchemeToTable(const std::vector<CustomSchemeTableList>& rows) {
  std::vector<common::Table> tables;
  // Keyed by "schema.table"; names containing dots may share a key, and then share a table.
  std::unordered_map<std::string, std::size_t> position;
  for (const auto& row : rows) {
    // tables.size() is the index the new table will get from the push_back below. Indexes are kept
    // instead of pointers because growth of the vector moves its elements.
    auto [it, added] = position.try_emplace(fmt::format("{}.{}", row.TableSchema, row.TableName), tables.size());
    if (added) tables.push_back(common::Table{row.TableName, row.TableSchema, {}});
    tables[it->second].Columns.push_back(common::TableColumn{row.ColumnName, row.DataType});
  }
  return tables;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const CustomSchemeTableList& row) {
  out = {{"table_schema", row.TableSchema},
         {"table_name", row.TableName},
         {"column_name", row.ColumnName},
         {"data_type", row.DataType}};
}

}  // namespace dbpg::query_builder::sql_helpers
