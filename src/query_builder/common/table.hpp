#pragma once
// A table with its columns, as the table list reports it.

#include <string>
#include <vector>

#include <boost/json/value_from.hpp>

namespace dbpg::query_builder::common {

struct TableColumn {
  std::string Name;  // "name"
  std::string Type;  // "type": the database's type name
  friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

struct Table {
  std::string Name;                  // "name"
  std::string Scheme;                // "scheme": the schema name
  std::vector<TableColumn> Columns;  // "columns"
  friend bool operator==(const Table&, const Table&) = default;
};

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const TableColumn& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Table& t);

}  // namespace dbpg::query_builder::common
