#pragma once
// One SELECT statement and its rendering, clause by clause.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "query_builder/builder/expr.hpp"

namespace dbpg::query_builder::builder {

struct Join {
  std::string keyword;  // "INNER JOIN", "LEFT JOIN", ...
  Expr table;
  Expr on;
};

struct SelectStatement {
  std::vector<Expr> select;  // empty renders as "*"
  Expr from;
  std::vector<Join> joins;
  Expr where;  // left out when empty
  std::vector<Expr> groupBy;
  std::vector<Expr> orderBy;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;

  core::Result<void> RenderTo(std::string& out) const;
};

// "(statement) AS alias", for FROM.
Expr DerivedTable(SelectStatement stmt, Identifier alias);

}  // namespace dbpg::query_builder::builder
