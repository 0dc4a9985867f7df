#pragma once
// Column expressions of the inner select list: aggregate functions, the
// median and output aliases.

#include <string_view>

#include "query_builder/builder/expr.hpp"
#include "query_builder/common/rule.hpp"

namespace dbpg::query_builder::builder {

// Fun compared exactly: "" and "GROUP" leave the path bare, "MEDIAN" and
// "COUNT_DISTINCT" have forms of their own, any other name is applied as an
// SQL function (rendering fails unless it is a plain SQL name).
Expr makeFuncExpr(std::string_view dialect, std::string_view name, std::string_view fun, Expr path,
                  const common::Rule& rule);

// The continuous median of the column named as given (not its path).
Expr medianFunc(std::string_view dialect, std::string_view name, const common::Rule& rule);

// expression AS "alias"; the expression unchanged when alias is empty.
Expr makeAlias(Expr expression, std::string_view alias);

}  // namespace dbpg::query_builder::builder
