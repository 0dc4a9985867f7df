/*
 * Describes a rule as plain structs, each paired with a JsonFields overload that returns a tuple
 * of JSON keys and member pointers. The std::type_identity argument carries only the type, so the
 * table for a struct is picked by overload and no object is needed. Rule holds lists of the
 * smaller structs, and a RuleFilter can hold further filters. A new member needs its own Field
 * entry: the defaulted comparison picks it up by itself, the JSON table does not.
 */
#pragma once
// JSON form of an aggregate rule: tables, joins, grouping, columns with their
// functions, sorting, filter trees and paging.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <boost/json/value.hpp>

#include "wire/types/exact_json.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::wire::types {

struct RuleColumn {
  std::string Name;
  std::string As;
  std::string Fun;
  friend bool operator==(const RuleColumn&, const RuleColumn&) = default;
};
constexpr auto JsonFields(std::type_identity<RuleColumn>) {
  return std::tuple{Field("name", &RuleColumn::Name), Field("as", &RuleColumn::As), Field("fun", &RuleColumn::Fun)};
}

struct RuleSort {
  std::string Name;
  std::int64_t Direction = 0;
  friend bool operator==(const RuleSort&, const RuleSort&) = default;
};
constexpr auto JsonFields(std::type_identity<RuleSort>) {
  return std::tuple{Field("name", &RuleSort::Name), Field("direction", &RuleSort::Direction)};
}

// Child makes this a tree of any depth. The list is declared while RuleFilter is still incomplete,
// so List has to accept an incomplete element type. Equality descends through the children.
struct RuleFilter {
  std::string Name;
  std::string Action;
  ExactJson Value;  // any JSON value; integers stay exact, other numbers are doubles
  std::string Logical;
  std::string GroupUid;  // gathers filters split over the rules of a joined dataset
  List<RuleFilter> Child;
  friend bool operator==(const RuleFilter&, const RuleFilter&) = default;
};
constexpr auto JsonFields(std::type_identity<RuleFilter>) {
  return std::tuple{Field("name", &RuleFilter::Name),          Field("action", &RuleFilter::Action),
                    Field("value", &RuleFilter::Value),        Field("logical", &RuleFilter::Logical),
                    Field("group_uid", &RuleFilter::GroupUid), Field("child", &RuleFilter::Child)};
}

struct Rule {
  List<std::string> TableName;
  std::optional<std::string> ForeignKey;
  List<std::string> JoinTable;
  std::optional<std::string> JoinColumn;
  std::optional<std::string> JoinType;
  List<std::string> Group;
  List<RuleColumn> Column;
  List<RuleSort> Sort;
  List<RuleFilter> Filter;
  List<std::string> Select;
  // Optional, so a limit of 0 can be told from no limit at all.
  std::optional<std::int64_t> Limit;
  std::optional<std::int64_t> Offset;
  friend bool operator==(const Rule&, const Rule&) = default;
};
constexpr auto JsonFields(std::type_identity<Rule>) {
  return std::tuple{Field("table_name", &Rule::TableName), Field("foreign_key", &Rule::ForeignKey),
                    Field("join_table", &Rule::JoinTable), Field("join_column", &Rule::JoinColumn),
                    Field("join_type", &Rule::JoinType),   Field("group", &Rule::Group),
                    Field("column", &Rule::Column),        Field("sort", &Rule::Sort),
                    Field("filter", &Rule::Filter),        Field("select", &Rule::Select),
                    Field("limit", &Rule::Limit),          Field("offset", &Rule::Offset)};
}

}  // namespace dbpg::wire::types
