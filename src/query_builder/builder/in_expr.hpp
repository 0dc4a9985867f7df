#pragma once
// IN and NIN conditions, where a null in the list decides whether rows whose
// column is NULL belong to the result.

#include <vector>

#include "query_builder/builder/build_options.hpp"
#include "query_builder/builder/expr.hpp"
#include "query_builder/builder/filter_exp.hpp"
#include "query_builder/common/rule.hpp"

namespace dbpg::query_builder::builder {

struct FilteredList {
  std::vector<common::FilterValue> items;  // without nulls, in swap-remove order
  bool removedNull = false;
  bool ok = true;  // false when a non-null element is invalid
};

// Removes nulls by moving the last element into their place: [1, null, 2, 3]
// becomes [1, 3, 2].
FilteredList filterNull(std::vector<common::FilterValue> items);

// No expression when the value is rejected.
Expr makeInExpr(const FilterExp& c, const common::FilterValue& v);
Expr makeNinExpr(const FilterExp& c, const common::FilterValue& v);

// The IN action: date-time texts go through ParseDateExpr when it is set,
// everything else through makeInExpr.
Expr makeInAction(const FilterExp& c, const common::FilterValue& v, const BuildOptions& options);

}  // namespace dbpg::query_builder::builder
