/*
 * Builds the outer SELECT around an inner statement named "t1". finalSelect makes it with its
 * output list, then pagination adds order terms and limits, calling sort for each rule, so an
 * earlier rule's terms rank first.
 */
#include <map>
#include <string>

#include "query_builder/builder/aggregate_steps.hpp"

namespace dbpg::query_builder::builder {

SelectStatement finalSelect(const std::vector<common::Rule>& rules, SelectStatement inner) {
  SelectStatement outer;
  for (const auto& rule : rules) {
    for (const auto& name : rule.Select) outer.select.push_back(DottedName(name));
  }
  // One Select name in any rule switches this fallback off for all of them.
  if (outer.select.empty()) {
    for (const auto& rule : rules) {
      for (const auto& col : rule.Column) outer.select.push_back(DottedName(col.As.empty() ? col.Name : col.As));
    }
  }
  outer.from = DerivedTable(std::move(inner), Identifier{{"t1"}});
  return outer;
}

// Sort names refer to output columns of "t1", so they are never qualified.
void sort(std::vector<Expr>& orderBy, const common::Rule& rule) {
  std::map<std::string, const common::RuleColumn*> byName;
  for (const auto& col : rule.Column) {
    // The first column of a name gets the plain key and a later one gets Name + Fun. With
    // price/sum as total, then price/avg as mean, a sort on price with avg finds "priceavg" and
    // orders by mean, while sum misses "pricesum" and falls back to "price", so total.
    if (!byName.try_emplace(col.Name, &col).second) byName[col.Name + col.Fun] = &col;
  }
  for (const auto& s : rule.Sort) {
    auto it = byName.find(s.Name + s.AggFN);
    if (it == byName.end()) it = byName.find(s.Name);
    const bool aliased = it != byName.end() && !it->second->As.empty();
    orderBy.push_back(
        Ordered(DottedName(aliased ? it->second->As : s.Name), s.Direction == common::OrderDirection::Asc));
  }
}

core::Result<void> pagination(SelectStatement& outer, const std::vector<common::Rule>& rules) {
  std::optional<std::int64_t> limit, offset;
  for (const auto& rule : rules) {
    sort(outer.orderBy, rule);
    if (rule.Limit && *rule.Limit < 0) return core::Fail("negative limit " + std::to_string(*rule.Limit));
    if (rule.Offset && *rule.Offset < 0) return core::Fail("negative offset " + std::to_string(*rule.Offset));
    // The last rule that sets a value wins, even with zero: limits 10 then 0 give no limit.
    if (rule.Limit) limit = rule.Limit;
    if (rule.Offset) offset = rule.Offset;
  }
  // Zero means "not given".
  if (limit && *limit != 0) outer.limit = static_cast<std::uint64_t>(*limit);
  if (offset && *offset != 0) outer.offset = static_cast<std::uint64_t>(*offset);
  return {};
}

}  // namespace dbpg::query_builder::builder
