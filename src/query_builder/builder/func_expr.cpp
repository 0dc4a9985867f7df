/*
 * Wraps a column path in its aggregate function and gives the result an output name. An unusual
 * function name is not rejected here but when the expression is rendered.
 */
#include "query_builder/builder/func_expr.hpp"

#include <string>

namespace dbpg::query_builder::builder {

Expr makeFuncExpr(std::string_view dialect, std::string_view name, std::string_view fun, Expr path,
                  const common::Rule& rule) {
  if (fun.empty() || fun == "GROUP") return path;
  if (fun == "MEDIAN") return medianFunc(dialect, name, rule);
  // Func takes a single argument, so DISTINCT is made part of it: COUNT(DISTINCT path).
  if (fun == "COUNT_DISTINCT") return Func("COUNT", Template("DISTINCT ?", {std::move(path)}));
  return Func(std::string(fun), std::move(path));
}

// Only the PostgreSQL form exists; the builder refuses other dialects up front.
Expr medianFunc(std::string_view /*dialect*/, std::string_view name, const common::Rule& /*rule*/) {
  return Template("PERCENTILE_CONT(0.5) WITHIN GROUP(ORDER BY ?)", {DottedName(name)});
}

Expr makeAlias(Expr expression, std::string_view alias) {
  if (alias.empty()) return expression;
  // A dotted alias is split like a table name, so "a.b" gives two quoted parts.
  return Alias(std::move(expression), ParseDottedName(alias));
}

}  // namespace dbpg::query_builder::builder
