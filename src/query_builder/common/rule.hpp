#pragma once
// The builder's own rule records. Requests are converted into these first
// (req_rule.hpp); the builder reads nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

namespace dbpg::query_builder::common {

// 1 is ascending; every other value is descending.
enum class OrderDirection : std::int64_t { Asc = 1, Desc = 2 };

// A date as text. Only code builds these; request values never are dates.
struct Date {
  std::string text;
  friend bool operator==(const Date&, const Date&) = default;
};

// A list known to hold texts only, unlike a decoded JSON array.
using TextList = std::vector<std::string>;

// A filter value: decoded JSON (numbers as doubles), a Date or a TextList.
using FilterValue = std::variant<boost::json::value, Date, TextList>;

struct RuleColumn {
  std::string Name;
  std::string As;
  std::string Fun;
  friend bool operator==(const RuleColumn&, const RuleColumn&) = default;
};

struct RuleSort {
  std::string Name;
  std::string AggFN;
  OrderDirection Direction = OrderDirection::Asc;
  friend bool operator==(const RuleSort&, const RuleSort&) = default;
};

struct RuleFilter {
  std::string Name;
  std::string TableName;
  std::string Action;
  FilterValue Value;
  std::string Logical;
  std::string GroupUid;
  std::vector<RuleFilter> Child;
  friend bool operator==(const RuleFilter&, const RuleFilter&) = default;
};

struct Rule {
  std::vector<std::string> TableName;
  std::string Alias;
  std::optional<std::string> ForeignKey;
  std::optional<std::vector<std::string>> JoinTable;
  std::optional<std::string> JoinColumn;
  std::optional<std::string> JoinType;
  std::vector<std::string> Group;
  std::vector<RuleColumn> Column;
  std::vector<RuleSort> Sort;
  std::vector<RuleFilter> Filter;
  std::vector<std::string> Select;
  std::optional<std::int64_t> Limit;
  std::optional<std::int64_t> Offset;

  // The table path followed by ForeignKey. Throws std::logic_error when
  // JoinTable or ForeignKey is absent: callers check the join fields first.
  [[nodiscard]] std::string BuildForeignKeyPath() const;

  friend bool operator==(const Rule&, const Rule&) = default;
};

// Name parts joined with ".": {"public", "orders"} gives "public.orders".
std::string JoinPath(const std::vector<std::string>& parts);

}  // namespace dbpg::query_builder::common
