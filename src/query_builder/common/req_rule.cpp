/*
 * Copies request rules field by field into the builder's records. ReqRuleGroupToRuleGroup converts
 * each rule through ToRule, which hands its filter tree to the recursive filter conversion.
 */
#include "query_builder/common/req_rule.hpp"

namespace dbpg::query_builder::common {

namespace {

using wire::types::Items;

RuleColumn ToColumn(const wire::types::RuleColumn& c) { return RuleColumn{c.Name, c.As, c.Fun}; }

RuleSort ToSort(const wire::types::RuleSort& s) {
  // AggFN is left empty. The cast keeps a direction other than 1 or 2 as it is, without failing.
  return RuleSort{s.Name, "", static_cast<OrderDirection>(s.Direction)};
}

Rule ToRule(const wire::types::Rule& r) {
  Rule out;
  out.TableName = Items(r.TableName);
  out.ForeignKey = r.ForeignKey;
  out.JoinTable = r.JoinTable;
  out.JoinColumn = r.JoinColumn;
  out.JoinType = r.JoinType;
  out.Group = Items(r.Group);
  for (const auto& c : Items(r.Column)) out.Column.push_back(ToColumn(c));
  for (const auto& s : Items(r.Sort)) out.Sort.push_back(ToSort(s));
  out.Filter = reqRuleFilterToRuleFilter(Items(r.Filter));
  out.Select = Items(r.Select);
  out.Limit = r.Limit;
  out.Offset = r.Offset;
  return out;
}

}  // namespace

std::vector<RuleFilter> reqRuleFilterToRuleFilter(const std::vector<wire::types::RuleFilter>& filters) {
  std::vector<RuleFilter> out;
  out.reserve(filters.size());
  for (const auto& f : filters) {
    // Values are given by position, so they must follow the field order of RuleFilter; the empty
    // text is TableName.
    out.push_back(
        RuleFilter{f.Name, "", f.Action, f.Value, f.Logical, f.GroupUid, reqRuleFilterToRuleFilter(Items(f.Child))});
  }
  return out;
}

std::vector<Rule> ReqRuleGroupToRuleGroup(const std::vector<wire::types::Rule>& rules) {
  std::vector<Rule> out;
  out.reserve(rules.size());
  for (const auto& r : rules) out.push_back(ToRule(r));
  return out;
}

}  // namespace dbpg::query_builder::common
