#pragma once
// Conversion of the aggregate rules of a request into the builder's records.

#include <vector>

#include "query_builder/common/rule.hpp"
#include "wire/types/rule.hpp"

namespace dbpg::query_builder::common {

// Same length and order; absent optional fields stay absent, absent lists
// become empty. Never fails.
std::vector<Rule> ReqRuleGroupToRuleGroup(const std::vector<wire::types::Rule>& rules);

// Recursive through Child; no depth limit of its own.
std::vector<RuleFilter> reqRuleFilterToRuleFilter(const std::vector<wire::types::RuleFilter>& filters);

}  // namespace dbpg::query_builder::common
