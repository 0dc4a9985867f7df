/*
 * Turns rules into a complete statement in two layers: an inner one that joins, filters and
 * groups, and an outer one that selects from it. The first error is stored in the Statement and
 * comes out when ToSQL is called.
 */
#include "query_builder/builder/aggregate.hpp"

#include "query_builder/builder/aggregate_steps.hpp"

namespace dbpg::query_builder::builder {

const core::Error& ErrEmptyRuleGroup() {
  // One static object, so every call returns the same error to compare with.
  static const core::Error e = core::Error::New("empty rule group: at least one rule is required");
  return e;
}

core::Result<std::string> Statement::ToSQL() const {
  if (!stmt_) return core::Fail(stmt_.error());
  // Rendered into a local string, so a failure hands out no half-written SQL.
  std::string out;
  if (auto r = stmt_->RenderTo(out); !r) return core::Fail(r.error());
  return out;
}

Statement BuildAggregate(std::string_view dialect, const std::vector<common::Rule>& rules,
                         std::span<const BuildOption> options) {
  auto inner = buildAggregateInternal(dialect, rules, MakeBuildOptions(options));
  if (!inner) return Statement(core::Fail(inner.error()));
  SelectStatement outer = finalSelect(rules, std::move(*inner));
  if (auto r = pagination(outer, rules); !r) return Statement(core::Fail(r.error()));
  return Statement(std::move(outer));
}

Statement BuildAggregateCount(std::string_view dialect, const std::vector<common::Rule>& rules,
                              std::span<const BuildOption> options) {
  auto inner = buildAggregateInternal(dialect, rules, MakeBuildOptions(options));
  if (!inner) return Statement(core::Fail(inner.error()));
  SelectStatement count;
  count.select.push_back(Raw("COUNT(*)"));
  // No order or pagination is added here, so the count covers all pages.
  count.from = DerivedTable(std::move(*inner), Identifier{{"t1"}});
  return Statement(std::move(count));
}

}  // namespace dbpg::query_builder::builder
