/*
 * Assembles a SELECT statement from a list of rules in one pass. The first rule's table becomes
 * FROM, and later rules add joins when their join fields are complete. Each rule also appends its
 * columns and group names in rule order, and its filters become one condition, all of them ANDed
 * into WHERE. The dialect and the empty list are checked before anything is built; names and
 * functions are checked only on rendering.
 */
#include <string>

#include "query_builder/builder/aggregate.hpp"
#include "query_builder/builder/aggregate_steps.hpp"
#include "query_builder/builder/column_path.hpp"
#include "query_builder/builder/filters.hpp"
#include "query_builder/builder/func_expr.hpp"

namespace dbpg::query_builder::builder {

namespace {

// Compared exactly; anything unknown joins as LEFT JOIN.
std::string JoinKeyword(std::string_view joinType) {
  static constexpr std::string_view known[] = {"INNER",      "LEFT",        "RIGHT",     "FULL",
                                               "LEFT OUTER", "RIGHT OUTER", "FULL OUTER"};
  for (auto k : known) {
    // The keyword is copied from the list, so the rule's own text never reaches the SQL. A
    // lower-case "inner" is not found and gives LEFT JOIN.
    if (k == joinType) return std::string(k) + " JOIN";
  }
  return "LEFT JOIN";
}

// makeJoin dereferences these four optional fields, so it must return early when one is unset.
bool HasJoinFields(const common::Rule& r) { return r.JoinType && r.JoinColumn && r.ForeignKey && r.JoinTable; }

}  // namespace

void makeJoin(SelectStatement& stmt, const common::Rule& rule) {
  if (!HasJoinFields(rule)) return;
  Expr table = DottedName(common::JoinPath(rule.TableName));
  if (!rule.Alias.empty()) table = Alias(std::move(table), ParseDottedName(rule.Alias));
  // A copy, since the column is appended to it: the table path s, t with column id gives s, t, id.
  auto joinPath = *rule.JoinTable;
  joinPath.push_back(*rule.JoinColumn);
  Expr on = Compare(DottedName(rule.BuildForeignKeyPath()), "=", DottedName(common::JoinPath(joinPath)));
  stmt.joins.push_back(Join{JoinKeyword(*rule.JoinType), std::move(table), std::move(on)});
}

void makeSelect(std::vector<Expr>& select, std::string_view dialect, const common::Rule& rule) {
  // Columns are qualified by the alias when there is one, since SQL hides a table's own name once
  // it is aliased.
  const std::string qualifier = rule.Alias.empty() ? common::JoinPath(rule.TableName) : rule.Alias;
  for (const auto& col : rule.Column) {
    Expr path = Name(getPath(qualifier, col.Name));
    select.push_back(makeAlias(makeFuncExpr(dialect, col.Name, col.Fun, std::move(path), rule), col.As));
  }
}

void makeGroup(std::vector<Expr>& groupBy, const common::Rule& rule) {
  const std::string tablePath = common::JoinPath(rule.TableName);
  for (const auto& name : rule.Group) groupBy.push_back(Name(getPath(tablePath, name)));
}

core::Result<SelectStatement> buildAggregateInternal(std::string_view dialect, const std::vector<common::Rule>& rules,
                                                     const BuildOptions& options) {
  if (dialect != "postgres") return core::Fail("unsupported SQL dialect \"" + std::string(dialect) + "\"");
  if (rules.empty()) return core::Fail(ErrEmptyRuleGroup());
  SelectStatement stmt;
  // front() needs at least one rule, which the check above ensures.
  stmt.from = DottedName(common::JoinPath(rules.front().TableName));
  std::vector<Expr> conditions;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const auto& rule = rules[i];
    if (!rule.Filter.empty()) conditions.push_back(makeFiltersDeep(rule.Filter, options));
    // The first rule is already the FROM table, so its join fields are ignored.
    if (i > 0) makeJoin(stmt, rule);
    makeSelect(stmt.select, dialect, rule);
    makeGroup(stmt.groupBy, rule);
  }
  // Without any filters this is an AND group with no members, for which Empty() is true.
  stmt.where = And(std::move(conditions));
  return stmt;
}

}  // namespace dbpg::query_builder::builder
