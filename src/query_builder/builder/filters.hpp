#pragma once
// A rule's filter forest as one condition.

#include <vector>

#include "query_builder/builder/build_options.hpp"
#include "query_builder/builder/expr.hpp"
#include "query_builder/common/rule.hpp"

namespace dbpg::query_builder::builder {

// An OR group of AND groups: a filter's Logical "or" (any case) starts a new
// alternative with the next sibling, anything else ANDs it. Possibly empty.
Expr makeFiltersDeep(const std::vector<common::RuleFilter>& filters, const BuildOptions& options);

// The condition of one filter's Action and Value; no expression for an
// unknown action or a value the action rejects.
Expr makeFilterExpr(const common::RuleFilter& filter, const BuildOptions& options);

}  // namespace dbpg::query_builder::builder
