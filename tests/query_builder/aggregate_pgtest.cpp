// Generated statements give the same rows as hand-written SQL on a fixture.

#include <algorithm>

#include <gtest/gtest.h>

#include "pg_support.hpp"
#include "query_builder/builder/aggregate.hpp"
#include "values.hpp"

namespace dbpg::query_builder::builder {
namespace {

using common::OrderDirection;
using common::Rule;
using common::RuleFilter;
using testing::Json;
using testing::Rows;

// The tables are filled once and the tests only read them, so tests can run in any order and share
// the rows. Generated runs what the builder renders, HandWritten runs the reference text, and a
// test compares the two results. A test that wrote to these tables would disturb the row counts
// the others expect.
class AggregatePg : public testing::SchemaSuite<AggregatePg> {
 public:
  static constexpr const char* kSchemaStem = "qb_agg";

  // Googletest calls this once, before the first test of the suite. It hides the base version, so
  // it calls that one by name, and does so first because db_ is read right after.
  static void SetUpTestSuite() {
    SchemaSuite::SetUpTestSuite();
    // Without a connection there is nothing to fill, and going on would call Exec through a null
    // pointer.
    if (db_ == nullptr) return;
    const std::string s = Schema();
    db_->Exec("CREATE TABLE " + s + ".customers (id int PRIMARY KEY, segment text, name text)");
    // No foreign key constraint is declared on customer_id, which lets an order below name a
    // customer that does not exist.
    db_->Exec("CREATE TABLE " + s +
              ".orders (id int PRIMARY KEY, customer_id int, region text, status text, amount double precision, "
              "paid_on date, note text, flag boolean)");
    db_->Exec("INSERT INTO " + s +
              ".customers VALUES (1, 'b2b', 'Acme'), (2, 'b2c', 'Bob'), (3, 'b2b', 'Corp'), "
              "(4, NULL, 'Dan')");
    // Order 6 names the absent customer 9 and order 7 has no customer, so an inner join keeps 6 of
    // the 8 rows. The regions form four groups, NULL included. Changing a row means rechecking the
    // fixed sizes in the tests.
    db_->Exec("INSERT INTO " + s +
              ".orders VALUES "
              "(1, 1, 'north', 'paid', 10, '2024-01-05', 'first', true),"
              "(2, 1, 'north', 'paid', 20, '2024-01-20', 'O''Brien order', false),"
              "(3, 2, 'south', 'open', 35, '2024-02-01', '50% off', NULL),"
              "(4, 2, 'south', 'paid', 40.5, '2024-02-15', '100%', true),"
              "(5, 3, 'east', NULL, 55, NULL, 'a_b', false),"
              "(6, 9, 'east', 'void', 70, '2024-03-01', 'axb', NULL),"
              "(7, NULL, NULL, 'paid', 5, '2024-01-01', NULL, true),"
              "(8, 3, 'north', 'open', NULL, '2024-01-31', 'O''Brien again', false)");
  }

 protected:
  static Rule Table(std::string name) { return Rule{.TableName = {Schema(), std::move(name)}}; }

  // ForeignKey is a column of the rule's own table and JoinColumn one of JoinTable, so the
  // condition comes out as customers.id = orders.customer_id.
  static Rule JoinedCustomers(std::string joinType) {
    Rule c = Table("customers");
    c.ForeignKey = "id";
    c.JoinTable = std::vector<std::string>{Schema(), "orders"};
    c.JoinColumn = "customer_id";
    c.JoinType = std::move(joinType);
    return c;
  }

  // The check is not fatal: a statement that fails to render is reported and the test goes on with
  // no rows. The streamed error() is evaluated only when the check fails, so it is not asked of a
  // good result.
  static Rows Generated(const Statement& stmt) {
    auto sql = stmt.ToSQL();
    EXPECT_TRUE(sql) << sql.error().What();
    return sql ? db_->Query(*sql) : Rows{};
  }

  // Needed wherever a statement has no ORDER BY, because the server may then return rows in any
  // order. It takes a copy, so the caller's rows keep their order.
  static Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  static Rows HandWritten(const std::string& sql) { return db_->Query(sql); }
};

// Aggregates skip NULL: north holds 10, 20 and a NULL amount, which gives a sum of 30, a mean of
// 15 and a median of 15. Its customers are 1, 1 and 3, so the distinct count is 2.
TEST_F(AggregatePg, GroupingWithAggregateFunctions) {
  Rule o = Table("orders");
  o.Group = {"region"};
  o.Column = {{"region", "", ""},
              {"amount", "total", "SUM"},
              {"amount", "mean", "AVG"},
              {"customer_id", "buyers", "COUNT_DISTINCT"},
              {"amount", "med", "MEDIAN"}};
  // Both statements order by region, a unique key after grouping, so the rows can be compared
  // without sorting them first.
  o.Sort = {{"region", "", OrderDirection::Asc}};
  const std::string s = Schema();
  auto rows = Generated(BuildAggregate("postgres", {o}));
  EXPECT_EQ(rows, HandWritten("SELECT region, SUM(amount), AVG(amount), COUNT(DISTINCT customer_id), "
                              "PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY amount) FROM " +
                              s + ".orders GROUP BY region ORDER BY region"));
  EXPECT_EQ(rows.size(), 4u);
  // The count is of groups, not orders: north, south, east and NULL give 4.
  EXPECT_EQ(Generated(BuildAggregateCount("postgres", {o})), (Rows{{"4"}}));
}

TEST_F(AggregatePg, WorkedExampleShapeWithInnerJoin) {
  Rule o = Table("orders");
  o.Group = {"region"};
  o.Column = {{"region", "", ""}, {"amount", "total", "SUM"}};
  // The filter column is rendered without a table, which stays unambiguous after the join because
  // customers has no status column.
  o.Filter = {RuleFilter{.Name = "status", .Action = "EQ", .Value = Json(R"("paid")")}};
  // The sort names the source column but acts on its output, the alias total. Of the paid orders
  // with a customer, south has 40.5 and north 10 + 20 = 30, so south comes first.
  o.Sort = {{"amount", "", OrderDirection::Desc}};
  o.Limit = 10;
  Rule c = JoinedCustomers("INNER");
  c.Column = {{"segment", "", ""}};
  c.Group = {"segment"};
  const std::string s = Schema();
  EXPECT_EQ(Generated(BuildAggregate("postgres", {o, c})),
            HandWritten("SELECT o.region, SUM(o.amount) AS total, c.segment FROM " + s + ".orders o JOIN " + s +
                        ".customers c ON c.id = o.customer_id WHERE o.status = 'paid' "
                        "GROUP BY o.region, c.segment ORDER BY total DESC LIMIT 10"));
}

TEST_F(AggregatePg, InnerAndLeftJoins) {
  Rule o = Table("orders");
  o.Column = {{"id", "", ""}, {"amount", "", ""}};
  const std::string s = Schema();
  for (const auto& [type, keyword] : {std::pair{"INNER", "JOIN"}, std::pair{"LEFT", "LEFT JOIN"}}) {
    Rule c = JoinedCustomers(type);
    c.Column = {{"segment", "seg", ""}};
    auto rows = Sorted(Generated(BuildAggregate("postgres", {o, c})));
    EXPECT_EQ(rows, Sorted(HandWritten("SELECT o.id, o.amount, c.segment FROM " + s + ".orders o " + keyword + " " + s +
                                       ".customers c ON c.id = o.customer_id")))
        << type;
    // type is a const char*, so it is wrapped in std::string to compare text instead of pointers.
    // The left join keeps orders 6 and 7 with a NULL segment, hence 8 rows against 6.
    EXPECT_EQ(rows.size(), std::string(type) == "INNER" ? 6u : 8u);
  }
}

// PostgreSQL puts NULL first in descending order, so the offset skips order 8 and the limit
// returns orders 6, 5 and 4 (70, 55, 40.5). The result depends on sorting before paging.
TEST_F(AggregatePg, SortWithLimitAndOffset) {
  Rule o = Table("orders");
  o.Column = {{"id", "", ""}, {"amount", "", ""}};
  o.Sort = {{"amount", "", OrderDirection::Desc}, {"id", "", OrderDirection::Asc}};
  o.Limit = 3;
  o.Offset = 1;
  EXPECT_EQ(
      Generated(BuildAggregate("postgres", {o})),
      HandWritten("SELECT id, amount FROM " + Schema() + ".orders ORDER BY amount DESC, id ASC LIMIT 3 OFFSET 1"));
}

RuleFilter Leaf(std::string name, std::string action, common::FilterValue v, std::string logical = "") {
  return RuleFilter{
      .Name = std::move(name), .Action = std::move(action), .Value = std::move(v), .Logical = std::move(logical)};
}

// A group sets no Name, Action or Value, since only its children supply conditions.
RuleFilter Group(std::vector<RuleFilter> children, std::string logical = "") {
  return RuleFilter{.Logical = std::move(logical), .Child = std::move(children)};
}

struct FilterCase {
  std::string name;
  std::vector<RuleFilter> filters;
  std::string where;  // hand-written condition
};

// In the first case the group accepts orders 4, 5 and 7: their status is paid or NULL and their
// region is not north, where a NULL region counts as not north. The amount test then adds order 6.
// A percent sign or underscore in a pattern value keeps its wildcard meaning, so "a_b" also finds
// 'axb', and a lone "%" finds each note that is not NULL.
TEST_F(AggregatePg, FiltersMatchHandWrittenConditions) {
  const FilterCase cases[] = {
      {"nested and/or with in/nin and nulls",
       {Group({Leaf("status", "IN", Json(R"(["paid", null])"), "and"), Leaf("region", "NIN", Json(R"(["north"])"))},
              "or"),
        Leaf("amount", "GT", Json("60"))},
       "((status = 'paid' OR status IS NULL) AND region IS DISTINCT FROM 'north') OR amount > 60"},
      {"or binds looser than and",
       {Leaf("region", "EQ", Json(R"("north")"), "and"), Leaf("status", "EQ", Json(R"("open")"), "OR"),
        Leaf("flag", "EQ", Json("true"))},
       "(region = 'north' AND status = 'open') OR flag IS TRUE"},
      {"in null only", {Leaf("status", "IN", Json("[null]"))}, "status IS NULL"},
      {"nin with null keeps nulls out", {Leaf("status", "NIN", Json(R"(["open", null])"))}, "status <> 'open'"},
      {"nin without null keeps nulls", {Leaf("status", "NIN", Json(R"(["open"])"))}, "status IS DISTINCT FROM 'open'"},
      {"in empty list", {Leaf("status", "IN", Json("[]"))}, "false"},
      {"nin empty list", {Leaf("status", "NIN", Json("[]"))}, "true"},
      {"eq null", {Leaf("status", "EQ", Json("null"))}, "status IS NULL"},
      {"neq keeps nulls", {Leaf("status", "NEQ", Json(R"("paid")"))}, "status IS DISTINCT FROM 'paid'"},
      {"neq false", {Leaf("flag", "NEQ", Json("false"))}, "flag IS DISTINCT FROM false"},
      {"range numbers", {Leaf("amount", "RANGE", Json("[10, 40.5]"))}, "amount BETWEEN 10 AND 40.5"},
      {"nrange numbers", {Leaf("amount", "NRANGE", Json("[10, 40.5]"))}, "amount < 10 OR amount > 40.5"},
      {"range date texts",
       {Leaf("paid_on", "RANGE", Json(R"(["2024-01-05", "2024-02-01"])"))},
       "paid_on BETWEEN '2024-01-05' AND '2024-02-01'"},
      {"date range typed",
       {Leaf("paid_on", "DATE_RANGE", common::TextList{"2024-01-20", "2024-02-15"})},
       "paid_on BETWEEN '2024-01-20' AND '2024-02-15'"},
      {"ndate range typed",
       {Leaf("paid_on", "NDATE_RANGE", common::TextList{"2024-01-20", "2024-02-15"})},
       "paid_on < '2024-01-20' OR paid_on > '2024-02-15'"},
      {"eq date", {Leaf("paid_on", "EQ", Json(R"("2024-01-31")"))}, "paid_on = '2024-01-31'"},
      {"like with quote", {Leaf("note", "LIKE", Json(R"("O'Brien")"))}, "note LIKE '%O''Brien%'"},
      {"ilike with quote", {Leaf("note", "LIKE_I", Json(R"("o'brien A")"))}, "note ILIKE '%o''brien a%'"},
      {"nlike excludes nulls", {Leaf("note", "NLIKE", Json(R"("O'Brien")"))}, "note NOT LIKE '%O''Brien%'"},
      {"like percent in value", {Leaf("note", "LIKE", Json(R"("50%")"))}, "note LIKE '%50%%'"},
      {"start like", {Leaf("note", "START_LIKE", Json(R"("100")"))}, "note LIKE '100%'"},
      {"end like percent", {Leaf("note", "END_LIKE", Json(R"("%")"))}, "note IS NOT NULL"},
      {"nend like i", {Leaf("note", "NEND_LIKE_I", Json(R"("AGAIN")"))}, "note NOT ILIKE '%again'"},
      {"underscore matches any", {Leaf("note", "LIKE", Json(R"("a_b")"))}, "note IN ('a_b', 'axb')"},
      {"like on a number", {Leaf("amount", "LIKE", Json("5"))}, "amount::text LIKE '%5%'"},
      {"like on a date", {Leaf("paid_on", "START_LIKE", Json(R"("2024-01-31")"))}, "paid_on = '2024-01-31'"},
      {"unknown action and empty group ignored",
       {Leaf("status", "BOGUS", Json("1"), "or"), Group({}, "and"), Leaf("region", "EQ", Json(R"("east")"))},
       "region = 'east'"},
  };
  const std::string s = Schema();
  for (const auto& c : cases) {
    Rule o = Table("orders");
    o.Column = {{"id", "", ""}};
    o.Filter = c.filters;
    // Only the unique id is selected, so equal sorted lists mean that exactly the same orders
    // passed the filter.
    auto generated = Sorted(Generated(BuildAggregate("postgres", {o})));
    EXPECT_EQ(generated, Sorted(HandWritten("SELECT id FROM " + s + ".orders WHERE " + c.where))) << c.name;
    // The count goes through the other builder function, which shows that the condition is kept
    // there as well.
    EXPECT_EQ(Generated(BuildAggregateCount("postgres", {o})),
              HandWritten("SELECT COUNT(*) FROM " + s + ".orders WHERE " + c.where))
        << c.name;
  }
}

}  // namespace
}  // namespace dbpg::query_builder::builder
