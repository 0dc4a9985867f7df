/*
 * Joins name parts with dots and builds a rule's foreign key path from them.
 */
#include "query_builder/common/rule.hpp"

#include <stdexcept>

namespace dbpg::query_builder::common {

std::string JoinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

std::string Rule::BuildForeignKeyPath() const {
  if (!JoinTable) throw std::logic_error("JoinTable is required");
  if (!ForeignKey) throw std::logic_error("ForeignKey is required");
  // Works on a copy: {"public", "orders"} with key "user_id" gives "public.orders.user_id".
  auto parts = TableName;
  parts.push_back(*ForeignKey);
  return JoinPath(parts);
}

}  // namespace dbpg::query_builder::common
