#pragma once
// Grouping of a column listing (one row per column) into tables.

#include <string>
#include <vector>

#include <boost/json/value_from.hpp>

#include "query_builder/common/table.hpp"

namespace dbpg::query_builder::sql_helpers {

// One row of the column listing; the JSON keys are its result-column names.
struct CustomSchemeTableList {
  std::string TableSchema;  // "table_schema"
  std::string TableName;    // "table_name"
  std::string ColumnName;   // "column_name"
  std::string DataType;     // "data_type"
  friend bool operator==(const CustomSchemeTableList&, const CustomSchemeTableList&) = default;
};

// Tables in the order of their first row, columns in row order. Never fails.
std::vector<common::Table> CustomSchemeToTable(const std::vector<CustomSchemeTableList>& rows);

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const CustomSchemeTableList& row);

}  // namespace dbpg::query_builder::sql_helpers
