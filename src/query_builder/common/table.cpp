/*
 * Converts tables and their columns to JSON objects for boost::json::value_from.
 */
#include "query_builder/common/table.hpp"

namespace dbpg::query_builder::common {

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const TableColumn& c) {
  out = {{"name", c.Name}, {"type", c.Type}};
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Table& t) {
  // value_from calls the TableColumn overload for each column; no columns give an empty array.
  out = {{"name", t.Name}, {"scheme", t.Scheme}, {"columns", boost::json::value_from(t.Columns)}};
}

}  // namespace dbpg::query_builder::common
