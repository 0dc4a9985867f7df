#pragma once
// Conversion of the aggregate rules of a request into the builder's records.
// The Req* records mirror the request's rule records field for field, so that
// the request layer only has to copy its records into them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "query_builder/common/rule.hpp"

namespace dbpg::common {

struct ReqRuleColumn {
  std::string Name;
  std::string As;
  std::string Fun;
};

struct ReqRuleSort {
  std::string Name;
  std::int64_t Direction = 0;
};

struct ReqRuleFilter {
  std::string Name;
  std::string Action;
  boost::json::value Value;
  std::string Logical;
  std::string GroupUid;
  std::vector<ReqRuleFilter> Child;
};

struct ReqRule {
  std::vector<std::string> TableName;
  std::optional<std::string> ForeignKey;
  std::optional<std::vector<std::string>> JoinTable;
  std::optional<std::string> JoinColumn;
  std::optional<std::string> JoinType;
  std::vector<std::string> Group;
  std::vector<ReqRuleColumn> Column;
  std::vector<ReqRuleSort> Sort;
  std::vector<ReqRuleFilter> Filter;
  std::vector<std::string> Select;
  std::optional<std::int64_t> Limit;
  std::optional<std::int64_t> Offset;
};

// Same length and order; absent optional fields stay absent. Never fails.
std::vector<Rule> ReqRuleGroupToRuleGroup(const std::vector<ReqRule>& rules);

// Recursive through Child; no depth limit of its own.
std::vector<RuleFilter> reqRuleFilterToRuleFilter(const std::vector<ReqRuleFilter>& filters);

}  // namespace dbpg::common
