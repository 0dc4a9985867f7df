/*
 * Writes a SELECT statement as SQL text, appending each clause to the caller's string in the order
 * SQL requires. A derived table is itself an expression node holding a whole statement, so
 * rendering recurses through FROM into nested SELECTs. The first failure is returned at once and
 * leaves the text written so far in the string.
 */
#include "query_builder/builder/select_statement.hpp"

namespace dbpg::query_builder::builder {

namespace {

struct DerivedTableNode : Expr::Node {
  SelectStatement stmt;
  Identifier alias;
  DerivedTableNode(SelectStatement s, Identifier a) : stmt(std::move(s)), alias(std::move(a)) {}
  core::Result<void> RenderTo(std::string& out) const override {
    out += '(';
    if (auto r = stmt.RenderTo(out); !r) return r;
    out += ") AS ";
    return RenderIdentifier(alias, out);
  }
};

core::Result<void> RenderJoins(const std::vector<Join>& joins, std::string& out) {
  for (const auto& j : joins) {
    out += ' ' + j.keyword + ' ';
    if (auto r = j.table.RenderTo(out); !r) return r;
    out += " ON ";
    if (auto r = j.on.RenderTo(out); !r) return r;
  }
  return {};
}

// The keyword is written only with items, since a bare "GROUP BY" would be invalid SQL.
core::Result<void> RenderClause(std::string_view keyword, const std::vector<Expr>& items, std::string& out) {
  if (items.empty()) return {};
  out += keyword;
  return RenderList(items, ", ", out);
}

}  // namespace

core::Result<void> SelectStatement::RenderTo(std::string& out) const {
  out += "SELECT ";
  if (select.empty()) out += '*';
  if (auto r = RenderList(select, ", ", out); !r) return r;
  out += " FROM ";
  if (auto r = from.RenderTo(out); !r) return r;
  if (auto r = RenderJoins(joins, out); !r) return r;
  if (!where.Empty()) {
    out += " WHERE ";
    if (auto r = where.RenderTo(out); !r) return r;
  }
  if (auto r = RenderClause(" GROUP BY ", groupBy, out); !r) return r;
  if (auto r = RenderClause(" ORDER BY ", orderBy, out); !r) return r;
  // Tests presence, not value: a limit of 0 is written as LIMIT 0, so a caller that means "no
  // limit" must leave it unset.
  if (limit) out += " LIMIT " + std::to_string(*limit);
  if (offset) out += " OFFSET " + std::to_string(*offset);
  return {};
}

Expr DerivedTable(SelectStatement stmt, Identifier alias) {
  return Expr(std::make_shared<const DerivedTableNode>(std::move(stmt), std::move(alias)));
}

}  // namespace dbpg::query_builder::builder
