#pragma once
// Aggregate statements built from rules: the first rule's table is the base,
// later rules join theirs. Pure: same rules, same text.

#include <array>
#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "query_builder/builder/build_options.hpp"
#include "query_builder/builder/select_statement.hpp"
#include "query_builder/common/rule.hpp"

namespace dbpg::query_builder::builder {

// Identity of the error for an empty rule list, for callers that answer it
// as a bad request.
const core::Error& ErrEmptyRuleGroup();

// A built statement. Building never fails; what the rules got wrong is
// reported when the text is made.
class Statement {
 public:
  explicit Statement(core::Result<SelectStatement> stmt) : stmt_(std::move(stmt)) {}

  // The SQL text with every value written inline.
  [[nodiscard]] core::Result<std::string> ToSQL() const;

 private:
  core::Result<SelectStatement> stmt_;
};

// SELECT <output columns> FROM (<inner statement>) AS "t1" ORDER BY ... LIMIT ... OFFSET ...
Statement BuildAggregate(std::string_view dialect, const std::vector<common::Rule>& rules,
                         std::span<const BuildOption> options);

// SELECT COUNT(*) FROM (<inner statement>) AS "t1"
Statement BuildAggregateCount(std::string_view dialect, const std::vector<common::Rule>& rules,
                              std::span<const BuildOption> options);

template <class... Opts>
requires(std::convertible_to<Opts, BuildOption>&&...) Statement
    BuildAggregate(std::string_view dialect, const std::vector<common::Rule>& rules, Opts&&... options) {
  const std::array<BuildOption, sizeof...(Opts)> list{BuildOption(std::forward<Opts>(options))...};
  return BuildAggregate(dialect, rules, std::span<const BuildOption>(list));
}

template <class... Opts>
requires(std::convertible_to<Opts, BuildOption>&&...) Statement
    BuildAggregateCount(std::string_view dialect, const std::vector<common::Rule>& rules, Opts&&... options) {
  const std::array<BuildOption, sizeof...(Opts)> list{BuildOption(std::forward<Opts>(options))...};
  return BuildAggregateCount(dialect, rules, std::span<const BuildOption>(list));
}

}  // namespace dbpg::query_builder::builder
