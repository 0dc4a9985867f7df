/*
 * Checks how rules from a request become the builder's own rules, and how flat schema rows become
 * tables. ReqRuleGroupToRuleGroup keeps the order of its input, turns absent lists into empty
 * ones, leaves absent optionals absent and carries filter trees over at every depth.
 * BuildForeignKeyPath works on a converted rule and throws when a join field is missing.
 * CustomSchemeToTable gathers column rows under their table, and the last test fixes the JSON keys
 * of both row and table.
 */
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

#include "query_builder/common/req_rule.hpp"
#include "query_builder/common/rule.hpp"
#include "query_builder/sql_helpers/custom_scheme.hpp"
#include "values.hpp"

namespace dbpg::query_builder::common {
namespace {

// Builds a request filter without children. Json returns a variant, while the request type wants
// the JSON value itself, so std::get takes it out. The group uid is the same for all leaves.
wire::types::RuleFilter Leaf(std::string name, std::string action, std::string_view value, std::string logical) {
  return wire::types::RuleFilter{
      std::move(name), std::move(action), std::get<boost::json::value>(testing::Json(value)), std::move(logical), "g1",
      std::nullopt};
}

TEST(ReqRuleGroupToRuleGroup, EmptyListStaysEmpty) { EXPECT_TRUE(ReqRuleGroupToRuleGroup({}).empty()); }

TEST(ReqRuleGroupToRuleGroup, CopiesFieldsAndKeepsAbsentOptionalsAbsent) {
  wire::types::Rule joined;
  joined.TableName = std::vector<std::string>{"public", "customers"};
  joined.ForeignKey = "id";
  joined.JoinTable = std::vector<std::string>{"public", "orders"};
  joined.JoinColumn = "customer_id";
  joined.Group = std::vector<std::string>{"segment"};
  joined.Column = std::vector<wire::types::RuleColumn>{{"segment", "s", "GROUP"}};
  // The request gives the sort direction as a number: 1 becomes Asc and 2 becomes Desc in the
  // expectation below.
  joined.Sort = std::vector<wire::types::RuleSort>{{"segment", 1}, {"total", 2}};
  joined.Select = std::vector<std::string>{"s"};
  // Zero is a real limit and must not be taken for an absent one; Offset stays unset to show the
  // difference.
  joined.Limit = 0;

  // The default rule comes first so that one call covers both absent and filled fields, and shows
  // that the results keep the input order.
  auto rules = ReqRuleGroupToRuleGroup({wire::types::Rule{}, joined});
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], Rule{}) << "absent lists become empty, absent optionals stay absent";

  const Rule& r = rules[1];
  EXPECT_EQ(r.TableName, (std::vector<std::string>{"public", "customers"}));
  EXPECT_EQ(r.Alias, "");
  EXPECT_EQ(r.ForeignKey, "id");
  EXPECT_EQ(r.JoinTable, (std::vector<std::string>{"public", "orders"}));
  EXPECT_EQ(r.JoinColumn, "customer_id");
  EXPECT_FALSE(r.JoinType.has_value()) << "a missing join_type must not become an empty text";
  ASSERT_TRUE(r.Limit.has_value());
  EXPECT_EQ(*r.Limit, 0);
  EXPECT_FALSE(r.Offset.has_value());
  EXPECT_EQ(r.Group, std::vector<std::string>{"segment"});
  EXPECT_EQ(r.Column, (std::vector<RuleColumn>{{"segment", "s", "GROUP"}}));
  EXPECT_EQ(r.Sort, (std::vector<RuleSort>{{"segment", "", OrderDirection::Asc}, {"total", "", OrderDirection::Desc}}));
  EXPECT_EQ(r.Select, std::vector<std::string>{"s"});
}

TEST(ReqRuleGroupToRuleGroup, ConvertsFilterTreesAtEveryDepth) {
  // This filter has a value and an action of its own as well as children, so the test can tell
  // whether the conversion drops them once it sees a child list.
  wire::types::RuleFilter group{"ignored", "EQ", boost::json::value(1.0), "and", "g2", std::nullopt};
  wire::types::RuleFilter inner = Leaf("b", "IN", R"([1, null])", "");
  // The children must be set before inner is copied into group.Child below, since later changes
  // would not reach the copy. This puts "c" at the third level.
  inner.Child = std::vector<wire::types::RuleFilter>{Leaf("c", "LIKE", R"("x")", "")};
  group.Child = std::vector<wire::types::RuleFilter>{Leaf("a", "EQ", R"("paid")", "or"), inner};
  wire::types::Rule rule;
  rule.TableName = std::vector<std::string>{"t"};
  rule.Filter = std::vector<wire::types::RuleFilter>{group, Leaf("d", "GT", "2", "")};

  auto filters = ReqRuleGroupToRuleGroup({rule})[0].Filter;
  ASSERT_EQ(filters.size(), 2u);
  const RuleFilter& g = filters[0];
  EXPECT_EQ(g.Action, "EQ") << "a filter with children keeps its own action too";
  EXPECT_EQ(g.GroupUid, "g2");
  ASSERT_EQ(g.Child.size(), 2u);
  EXPECT_EQ(g.Child[0].Name, "a");
  EXPECT_EQ(g.Child[0].Logical, "or");
  // The null inside the list must survive as a member, not be dropped.
  EXPECT_EQ(g.Child[1].Value, testing::Json("[1, null]"));
  ASSERT_EQ(g.Child[1].Child.size(), 1u);
  EXPECT_EQ(g.Child[1].Child[0].Name, "c");
  // The check calls itself for each child list, so it needs a named std::function, captured by
  // reference. Each filter, at any depth, must come out with an empty table name.
  std::function<void(const std::vector<RuleFilter>&)> allUnqualified = [&](const auto& list) {
    for (const auto& f : list) {
      EXPECT_EQ(f.TableName, "");
      allUnqualified(f.Child);
    }
  };
  allUnqualified(filters);
}

// JoinTable does not appear in the path, but it has to be set because the method throws without
// it.
TEST(BuildForeignKeyPath, AppendsForeignKeyToTablePath) {
  Rule r{.TableName = {"public", "customers"}, .ForeignKey = "id", .JoinTable = std::vector<std::string>{"orders"}};
  EXPECT_EQ(r.BuildForeignKeyPath(), "public.customers.id");
}

// Each rule lacks exactly one of the two fields, so each message can be tied to its cause. The try
// blocks are there to compare the message as well as the type; FAIL leaves the test if a call
// returns normally.
TEST(BuildForeignKeyPath, MissingJoinFieldsAreProgrammingErrors) {
  Rule noJoinTable{.TableName = {"t"}, .ForeignKey = "id"};
  Rule noForeignKey{.TableName = {"t"}, .JoinTable = std::vector<std::string>{"u"}};
  try {
    (void)noJoinTable.BuildForeignKeyPath();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "JoinTable is required");
  }
  try {
    (void)noForeignKey.BuildForeignKeyPath();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "ForeignKey is required");
  }
}

}  // namespace
}  // namespace dbpg::query_builder::common

namespace dbpg::query_builder::sql_helpers {
namespace {

// A row of b stands between the two rows of a, so grouping only neighbouring rows would give three
// tables. Tables follow their first row, and columns keep the order of their rows.
TEST(CustomSchemeToTable, GroupsInterleavedRowsInFirstSeenOrder) {
  auto tables = CustomSchemeToTable({
      {"public", "a", "id", "integer"},
      {"public", "b", "name", "text"},
      {"public", "a", "note", "text"},
  });
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0], (common::Table{"a", "public", {{"id", "integer"}, {"note", "text"}}}));
  EXPECT_EQ(tables[1], (common::Table{"b", "public", {{"name", "text"}}}));
  EXPECT_TRUE(CustomSchemeToTable({}).empty());
}

// Schema "a.b" with table "c" and schema "a" with table "b.c" both join to "a.b.c". Rows with the
// same joined text land in one table, which keeps the schema and name of the first row and takes
// the columns of both.
TEST(CustomSchemeToTable, DottedNamesWithTheSameKeyShareTheFirstTable) {
  auto tables = CustomSchemeToTable({{"a.b", "c", "x", "integer"}, {"a", "b.c", "y", "text"}});
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0], (common::Table{"c", "a.b", {{"x", "integer"}, {"y", "text"}}}));
}

// The comparison is on serialized text, so the order of the keys is fixed along with their names.
TEST(CustomSchemeToTable, TablesAndRowsUseTheirJsonKeys) {
  common::Table t{"orders", "public", {{"id", "integer"}}};
  EXPECT_EQ(boost::json::serialize(boost::json::value_from(t)),
            R"({"name":"orders","scheme":"public","columns":[{"name":"id","type":"integer"}]})");
  EXPECT_EQ(boost::json::serialize(boost::json::value_from(CustomSchemeTableList{"s", "t", "c", "d"})),
            R"({"table_schema":"s","table_name":"t","column_name":"c","data_type":"d"})");
}

}  // namespace
}  // namespace dbpg::query_builder::sql_helpers
