#pragma once
// The steps of the aggregate builder, in the order they are used.

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "query_builder/builder/build_options.hpp"
#include "query_builder/builder/select_statement.hpp"
#include "query_builder/common/rule.hpp"

namespace dbpg::query_builder::builder {

// Selects, joins, filters and groups the tables. Fails on an unsupported
// dialect and on an empty rule list.
core::Result<SelectStatement> buildAggregateInternal(std::string_view dialect, const std::vector<common::Rule>& rules,
                                                     const BuildOptions& options);

// Joins the rule's table when all four join fields are present.
void makeJoin(SelectStatement& stmt, const common::Rule& rule);
void makeSelect(std::vector<Expr>& select, std::string_view dialect, const common::Rule& rule);
void makeGroup(std::vector<Expr>& groupBy, const common::Rule& rule);

// The outer statement over the inner one as "t1", without order or pagination.
SelectStatement finalSelect(const std::vector<common::Rule>& rules, SelectStatement inner);

// ORDER BY of every rule; LIMIT and OFFSET of the last rules that give them.
// Fails on a negative limit or offset.
core::Result<void> pagination(SelectStatement& outer, const std::vector<common::Rule>& rules);
void sort(std::vector<Expr>& orderBy, const common::Rule& rule);

}  // namespace dbpg::query_builder::builder
