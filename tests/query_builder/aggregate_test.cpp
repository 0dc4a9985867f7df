/*
 * Checks the exact SQL text that aggregate rules produce, without a database. Rules go into
 * BuildAggregate or BuildAggregateCount, and the Sql helpers render the result or turn its error
 * into text, so success and failure are compared alike. The expected statements have two layers:
 * an inner SELECT joins, filters and groups, and an outer one named "t1" picks output names, sorts
 * and pages, or counts. The later tests call the path, function and alias helpers directly. Since
 * whole strings are compared, a change in spacing, quoting or parentheses shows up here.
 */
#include <gtest/gtest.h>

#include "query_builder/builder/aggregate.hpp"
#include "query_builder/builder/column_path.hpp"
#include "query_builder/builder/func_expr.hpp"
#include "values.hpp"

namespace dbpg::query_builder::builder {
namespace {

using common::OrderDirection;
using common::Rule;
using common::RuleColumn;
using common::RuleFilter;
using common::RuleSort;

// A rendering error becomes ordinary text with an "ERROR: " prefix, so a test that expects SQL
// fails with the reason in its message. The overload below does the same for a single expression.
std::string Sql(const Statement& s) {
  auto r = s.ToSQL();
  return r ? *r : "ERROR: " + r.error().What();
}

std::string Sql(const Expr& e) {
  auto r = e.Render();
  return r ? *r : "ERROR: " + r.error().What();
}

std::string Aggregate(const std::vector<Rule>& rules) { return Sql(BuildAggregate("postgres", rules)); }

Rule Orders() { return Rule{.TableName = {"public", "orders"}}; }

// The rule describes only its own side of the join. The orders rule has to stand before it in the
// list, because the first rule supplies the FROM table.
Rule JoinedCustomers(std::string joinType) {
  return Rule{.TableName = {"public", "customers"},
              .ForeignKey = "id",
              .JoinTable = std::vector<std::string>{"public", "orders"},
              .JoinColumn = "customer_id",
              .JoinType = std::move(joinType)};
}

// Covers grouping, an aliased aggregate, a filter, a sort, a limit and a join in one input. The
// rules are returned by value, so a test can alter its copy.
std::vector<Rule> WorkedExample() {
  Rule orders = Orders();
  orders.Group = {"region"};
  orders.Column = {{"region", "", ""}, {"amount", "total", "SUM"}};
  orders.Filter = {RuleFilter{.Name = "status", .Action = "EQ", .Value = testing::Json(R"("paid")")}};
  // The direction is a raw value, and the expected text shows it rendered as DESC.
  orders.Sort = {{"amount", "", OrderDirection{2}}};
  orders.Limit = 10;
  Rule customers = JoinedCustomers("INNER");
  customers.Column = {{"segment", "", ""}};
  customers.Group = {"segment"};
  return {orders, customers};
}

// Shared by the select and the count test, which pins both builders to the same inner statement.
// Selected and grouped columns carry the full table path, while the filter column stays as the
// filter names it. Sorting and paging are absent because they belong to the outer layer.
const char* const kWorkedInner =
    R"(SELECT "public"."orders"."region", SUM("public"."orders"."amount") AS "total", "public"."customers"."segment" )"
    R"(FROM "public"."orders" INNER JOIN "public"."customers" ON ("public"."customers"."id" = "public"."orders"."customer_id") )"
    R"(WHERE ("status" = 'paid') GROUP BY "public"."orders"."region", "public"."customers"."segment")";

// The raw strings end and begin with a parenthesis that is part of the SQL: the first piece closes
// on "FROM (" and the last opens with ")". The explicit std::string is needed because two char
// pointers cannot be added. The sort on amount comes out as "total", the only name the outer
// SELECT can see for it.
TEST(BuildAggregate, WorkedExample) {
  EXPECT_EQ(Aggregate(WorkedExample()), std::string(R"(SELECT "region", "total", "segment" FROM ()") + kWorkedInner +
                                            R"() AS "t1" ORDER BY "total" DESC LIMIT 10)");
}

TEST(BuildAggregateCount, WrapsTheSameInnerStatementWithoutOrderOrPagination) {
  auto rules = WorkedExample();
  // The offset, the limit of 10 already in the rules and the Select list must all leave the count
  // unchanged, so that it gives the full number of rows whatever page is asked for.
  rules[0].Offset = 5;
  rules[1].Select = {"segment"};
  EXPECT_EQ(Sql(BuildAggregateCount("postgres", rules)),
            std::string(R"(SELECT COUNT(*) FROM ()") + kWorkedInner + R"() AS "t1")");
}

// With no columns given, both layers fall back to a star.
TEST(BuildAggregate, SingleBareRule) {
  EXPECT_EQ(Aggregate({Orders()}), R"(SELECT * FROM (SELECT * FROM "public"."orders") AS "t1")");
}

// The types are used in casts, for pattern filters and date values. The worked example only
// compares status with a plain text, so there is no cast for them to change.
TEST(BuildAggregate, OptionsAreAcceptedAndLeaveTheStatementAlone) {
  auto plain = Aggregate(WorkedExample());
  EXPECT_EQ(Sql(BuildAggregate("postgres", WorkedExample(), WithTextType("VARCHAR"), WithDateType("TIMESTAMP"))),
            plain);
}

// Keywords are matched exactly, in upper case. Any other text given here, such as "inner" in lower
// case, "CROSS" or an empty string, becomes a LEFT JOIN and is not an error. An empty JoinType
// still counts as present, unlike one that was reset.
TEST(BuildAggregate, JoinKeywords) {
  const std::pair<std::string, std::string> cases[] = {
      {"INNER", "INNER JOIN"},
      {"LEFT", "LEFT JOIN"},
      {"RIGHT", "RIGHT JOIN"},
      {"FULL", "FULL JOIN"},
      {"LEFT OUTER", "LEFT OUTER JOIN"},
      {"RIGHT OUTER", "RIGHT OUTER JOIN"},
      {"FULL OUTER", "FULL OUTER JOIN"},
      {"inner", "LEFT JOIN"},
      {"CROSS", "LEFT JOIN"},
      {"", "LEFT JOIN"},
  };
  for (const auto& [type, keyword] : cases) {
    EXPECT_EQ(Aggregate({Orders(), JoinedCustomers(type)}),
              R"(SELECT * FROM (SELECT * FROM "public"."orders" )" + keyword +
                  R"( "public"."customers" ON ("public"."customers"."id" = "public"."orders"."customer_id")) AS "t1")")
        << type;
  }
}

TEST(BuildAggregate, AliasNamesTheJoinedTableAndQualifiesItsColumns) {
  Rule c = JoinedCustomers("LEFT");
  c.Alias = "c";
  c.Column = {{"segment", "", ""}};
  c.Group = {"segment"};
  EXPECT_EQ(
      Aggregate({Orders(), c}),
      R"(SELECT "segment" FROM (SELECT "c"."segment" FROM "public"."orders" LEFT JOIN "public"."customers" AS "c" )"
      R"(ON ("public"."customers"."id" = "public"."orders"."customer_id") GROUP BY "public"."customers"."segment") AS "t1")");
}

TEST(BuildAggregate, RuleMissingAJoinFieldIsNotJoinedButStillContributes) {
  // Each pass clears one of the four optional join fields, and the expected text is the same for
  // all of them: a join needs the four together.
  for (int missing = 0; missing < 4; ++missing) {
    Rule c = JoinedCustomers("INNER");
    if (missing == 0) c.JoinType.reset();
    if (missing == 1) c.JoinColumn.reset();
    if (missing == 2) c.ForeignKey.reset();
    if (missing == 3) c.JoinTable.reset();
    c.Column = {{"segment", "", ""}};
    c.Group = {"segment"};
    c.Filter = {RuleFilter{.Name = "segment", .Action = "EQ", .Value = testing::Json(R"("b2b")")}};
    EXPECT_EQ(Aggregate({Orders(), c}),
              R"(SELECT "segment" FROM (SELECT "public"."customers"."segment" FROM "public"."orders" )"
              R"(WHERE ("segment" = 'b2b') GROUP BY "public"."customers"."segment") AS "t1")")
        << missing;
  }
}

TEST(BuildAggregate, FiltersOfSeveralRulesAreAnded) {
  Rule o = Orders();
  // The second filter has an unknown action and yields no condition, so it leaves neither an AND
  // nor extra parentheses behind.
  o.Filter = {RuleFilter{.Name = "status", .Action = "EQ", .Value = testing::Json(R"("paid")")},
              RuleFilter{.Name = "x", .Action = "UNKNOWN"}};
  Rule c = JoinedCustomers("INNER");
  c.Filter = {RuleFilter{.Name = "segment", .Action = "NEQ", .Value = testing::Json("null")}};
  // The action is "eq" in lower case, which is not recognised. The join of this rule stays, but
  // the WHERE clause holds only the condition from orders.
  Rule nothing = JoinedCustomers("INNER");
  nothing.Filter = {RuleFilter{.Name = "x", .Action = "eq", .Value = testing::Json("1")}};
  EXPECT_EQ(Sql(BuildAggregateCount("postgres", {o, nothing})),
            R"(SELECT COUNT(*) FROM (SELECT * FROM "public"."orders" INNER JOIN "public"."customers" )"
            R"(ON ("public"."customers"."id" = "public"."orders"."customer_id") WHERE ("status" = 'paid')) AS "t1")");
  // Only the WHERE part is searched for. Each rule's conditions are built first and then combined
  // with AND, and NEQ with null turns into IS NOT NULL.
  auto both = Sql(BuildAggregateCount("postgres", {o, c}));
  EXPECT_NE(both.find(R"( WHERE (("status" = 'paid') AND ("segment" IS NOT NULL)))"), std::string::npos) << both;
}

// Limit and offset are settled separately, so one can come from the first rule and the other from
// the second. An absent value leaves the earlier one in force, while a present one replaces it.
TEST(BuildAggregate, LimitAndOffsetComeFromTheLastRuleGivingThem) {
  auto tail = [](std::optional<std::int64_t> l1, std::optional<std::int64_t> o1, std::optional<std::int64_t> l2,
                 std::optional<std::int64_t> o2) {
    Rule a = Orders(), b = JoinedCustomers("INNER");
    a.Limit = l1, a.Offset = o1, b.Limit = l2, b.Offset = o2;
    auto sql = Aggregate({a, b});
    // Returns what follows the closing alias; 8 is the length of the searched text, with its
    // leading space and both quotes.
    return sql.substr(sql.find(R"( AS "t1")") + 8);
  };
  EXPECT_EQ(tail(10, std::nullopt, 5, std::nullopt), " LIMIT 5");
  EXPECT_EQ(tail(10, 3, std::nullopt, std::nullopt), " LIMIT 10 OFFSET 3");
  EXPECT_EQ(tail(10, 3, 0, std::nullopt), " OFFSET 3") << "a present 0 overrides and means no LIMIT";
  // Zero works the same way for the offset: it replaces the earlier 7, and no OFFSET is written.
  EXPECT_EQ(tail(std::nullopt, 7, 20, 0), " LIMIT 20");
  EXPECT_EQ(tail(std::nullopt, std::nullopt, std::nullopt, std::nullopt), "");
}

TEST(BuildAggregate, RejectsInputWithoutAStatement) {
  Rule negLimit = Orders();
  negLimit.Limit = -1;
  Rule negOffset = Orders();
  negOffset.Offset = -5;
  EXPECT_EQ(Aggregate({negLimit}), "ERROR: negative limit -1");
  EXPECT_EQ(Aggregate({negOffset}), "ERROR: negative offset -5");

  // Building never fails by itself. The Statement carries the error until ToSQL is called, and the
  // assertion is fatal because error() is read on the next line.
  auto empty = BuildAggregate("postgres", {}).ToSQL();
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(ErrEmptyRuleGroup()));
  EXPECT_TRUE(BuildAggregateCount("postgres", {}).ToSQL().error().Is(ErrEmptyRuleGroup()));

  // A default rule has no table name, so there is nothing to put after FROM.
  EXPECT_EQ(Aggregate({Rule{}}), "ERROR: SQL name has no non-empty part");
  EXPECT_EQ(Sql(BuildAggregate("mysql", {Orders()})), R"(ERROR: unsupported SQL dialect "mysql")");
}

TEST(BuildAggregate, SelectListReplacesColumnDerivedOutputOfAllRules) {
  Rule o = Orders();
  o.Column = {{"region", "", ""}, {"amount", "total", "SUM"}};
  Rule c = JoinedCustomers("INNER");
  c.Column = {{"segment", "", ""}};
  // The list sits on the second rule and still replaces the output names of the first. The outer
  // SELECT then follows the list and its order, with dotted entries split into parts.
  c.Select = {"total", "x.y"};
  auto sql = Aggregate({o, c});
  // Cutting at the first " FROM" leaves just the outer select list, since the inner statement
  // starts after it.
  EXPECT_EQ(sql.substr(0, sql.find(" FROM")), R"(SELECT "total", "x"."y")");
}

TEST(BuildAggregate, DottedColumnIsOnePartInsideAndSplitOutside) {
  Rule o = Orders();
  o.Column = {{"a.b", "", ""}};
  o.Group = {"a.b"};
  EXPECT_EQ(Aggregate({o}), R"(SELECT "a"."b" FROM (SELECT "public"."orders"."a.b" FROM "public"."orders" )"
                            R"(GROUP BY "public"."orders"."a.b") AS "t1")");
}

TEST(BuildAggregate, OnePartTableGivesTwoPartColumnsAndQuotesAreDoubled) {
  Rule o{.TableName = {R"(or"ders)"}};
  // The alias is written in the inner statement and read back in the outer one, so both have to
  // double the quote in the same way or the names would not match.
  o.Column = {{"region", R"(re"g)", ""}};
  o.Group = {"region"};
  EXPECT_EQ(Aggregate({o}), R"(SELECT "re""g" FROM (SELECT "or""ders"."region" AS "re""g" FROM "or""ders" )"
                            R"(GROUP BY "or""ders"."region") AS "t1")");
}

// An entry without a function finds the plain amount column, and one with SUM finds the aggregate
// and sorts by its alias "s". A name that matches no column is kept and split at its dots. The raw
// directions 0 and -1 both come out as DESC.
TEST(BuildAggregate, SortFindsColumnsByNameThenByNameAndFunction) {
  Rule o = Orders();
  o.Column = {{"amount", "", ""}, {"amount", "s", "SUM"}, {"region", "r", ""}};
  o.Sort = {{"amount", "", OrderDirection::Asc},
            {"amount", "SUM", OrderDirection{0}},
            {"region", "", OrderDirection{-1}},
            {"nowhere.x", "", OrderDirection::Asc}};
  auto sql = Aggregate({o});
  EXPECT_EQ(sql.substr(sql.find(" ORDER BY")), R"( ORDER BY "amount" ASC, "s" DESC, "r" DESC, "nowhere"."x" ASC)");
}

TEST(ColumnPath, QualifiesByTablePath) {
  // The table path is split at its dots but the column is not: "a.b" under "public.orders" gives
  // three parts, the last being "a.b".
  EXPECT_EQ(Sql(Name(getPath("public.orders", "amount"))), R"("public"."orders"."amount")");
  EXPECT_EQ(Sql(Name(getPath("orders", "amount"))), R"("orders"."amount")");
  EXPECT_EQ(Sql(Name(getPath("public.orders", "a.b"))), R"("public"."orders"."a.b")");
  EXPECT_EQ(Sql(Name(getPath("orders", "a.b"))), R"("orders"."a.b")");
  EXPECT_EQ(Sql(Name(getPath("db.public.orders", "a.b"))), R"("db"."public"."a.b")");
  EXPECT_EQ(Sql(Name(getPath("db.public.orders", "amount"))), R"("db.public.orders.amount")");
}

// An empty name and GROUP return the column unwrapped, which lets a grouped column go through the
// same call as an aggregate. MEDIAN and COUNT_DISTINCT have forms of their own only in upper case;
// in lower case they are passed through as ordinary function names. MEDIAN is also the one that
// uses the bare column name and not the qualified expression.
TEST(MakeFuncExpr, FunctionTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("public"."orders"."amount")"},
      {"GROUP", R"("public"."orders"."amount")"},
      {"MEDIAN", R"(PERCENTILE_CONT(0.5) WITHIN GROUP(ORDER BY "amount"))"},
      {"COUNT_DISTINCT", R"(COUNT(DISTINCT "public"."orders"."amount"))"},
      {"SUM", R"(SUM("public"."orders"."amount"))"},
      {"FIRST", R"(FIRST("public"."orders"."amount"))"},
      {"DISTINCT", R"(DISTINCT("public"."orders"."amount"))"},
      {"sum", R"(sum("public"."orders"."amount"))"},
      {"median", R"(median("public"."orders"."amount"))"},
      {"count_distinct", R"(count_distinct("public"."orders"."amount"))"},
  };
  for (const auto& [fun, want] : cases) {
    EXPECT_EQ(Sql(makeFuncExpr("postgres", "amount", fun, DottedName("public.orders.amount"), Orders())), want) << fun;
  }
  // The function name goes into the SQL without quotes, so a space, quote or parenthesis in it
  // must make rendering fail.
  for (std::string bad : {"SU M", "SUM(", "SUM'", "S\"UM", "SUM)--"}) {
    EXPECT_FALSE(makeFuncExpr("postgres", "amount", bad, DottedName("a"), Orders()).Render()) << bad;
  }
}

TEST(MakeFuncExpr, MedianUsesTheNameAsGivenAndAliasesAttach) {
  // The table alias plays no part in the median: the name given as an argument is split at its
  // dots and used as it is.
  Rule aliased = Orders();
  aliased.Alias = "o";
  EXPECT_EQ(Sql(medianFunc("postgres", "orders.amount", aliased)),
            R"(PERCENTILE_CONT(0.5) WITHIN GROUP(ORDER BY "orders"."amount"))");
  EXPECT_EQ(Sql(makeAlias(Func("SUM", DottedName("public.orders.amount")), "total")),
            R"(SUM("public"."orders"."amount") AS "total")");
  EXPECT_EQ(Sql(makeAlias(medianFunc("postgres", "amount", aliased), "median_amount")),
            R"(PERCENTILE_CONT(0.5) WITHIN GROUP(ORDER BY "amount") AS "median_amount")");
  // An output alias is split at its dots too, and an empty one adds no AS at all.
  EXPECT_EQ(Sql(makeAlias(DottedName("a"), "s.m")), R"("a" AS "s"."m")");
  EXPECT_EQ(Sql(makeAlias(DottedName("a"), "")), R"("a")");

  Rule o = Orders();
  o.Column = {{"amount", "r", "GROUP"}, {"amount", "", "SUM"}};
  EXPECT_EQ(Aggregate({o}), R"(SELECT "r", "amount" FROM (SELECT "public"."orders"."amount" AS "r", )"
                            R"(SUM("public"."orders"."amount") FROM "public"."orders") AS "t1")");
}

// One bad column is enough: the error from the nested expression replaces the whole statement, so
// no partial SQL is returned.
TEST(BuildAggregate, BadFunctionNameFailsTheWholeStatement) {
  Rule o = Orders();
  o.Column = {{"amount", "", "SUM(1)); DROP TABLE x; --"}};
  EXPECT_EQ(Aggregate({o}), R"(ERROR: function name "SUM(1)); DROP TABLE x; --" is not a plain SQL name)");
}

// Rendering twice must give the same text and leave the rules equal to their copy, so a caller can
// build the rows and the count from one list.
TEST(BuildAggregate, DoesNotChangeItsRules) {
  const auto rules = WorkedExample();
  const auto copy = rules;
  auto first = Aggregate(rules);
  EXPECT_EQ(Aggregate(rules), first);
  EXPECT_EQ(rules, copy);
}

}  // namespace
}  // namespace dbpg::query_builder::builder
