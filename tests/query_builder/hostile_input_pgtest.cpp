// Names and values full of quotes, semicolons, comment markers and
// backslashes stay inside their quoted names and literals: the server runs one
// statement, finds exactly the rows holding those texts, and nothing else changes.

#include <gtest/gtest.h>

#include "pg_support.hpp"
#include "query_builder/builder/aggregate.hpp"

namespace dbpg::query_builder::builder {
namespace {

using common::OrderDirection;
using common::Rule;
using common::RuleFilter;
using testing::Rows;

// The double quote here would close a quoted identifier early unless the builder doubles it, and
// the rest would then run as SQL. The two column names do the same with a single quote, comment
// openers and a trailing backslash.
const std::string kTable = R"(t"; DROP TABLE sentinel; --)";
const std::string kValueColumn = R"(v'al; -- /*)";
const std::string kNameColumn = R"(na"me\)";

// The text at index i is stored in the row with id i + 1, so tests derive the expected id from the
// index. The texts must stay distinct, or an equality filter would find two rows.
std::vector<std::string> HostileValues(const std::string& schema) {
  return {
      "x'; DROP TABLE " + schema + ".sentinel; --",
      R"(\'; DELETE FROM )" + schema + ".sentinel; --",
      R"(a\)",
      R"(\\' OR 1=1 --)",
      R"(/* '' */ "q"; --)",
      "$$; DROP TABLE " + schema + ".sentinel; $$",
      R"(E'\x41')",
      "line1\nline2'",
  };
}

// Each test runs twice, with standard_conforming_strings on and off. When it is off, PostgreSQL
// reads a backslash inside a plain '...' literal as an escape, so a literal that holds in one mode
// may end early in the other.
class HostileInputPg : public testing::SchemaSuite<HostileInputPg, ::testing::TestWithParam<bool>> {
 public:
  static constexpr const char* kSchemaStem = "qb_hostile";

  static void SetUpTestSuite() {
    SchemaSuite::SetUpTestSuite();
    // The base returns normally even without a connection, so this has to be checked again before
    // the first Exec.
    if (db_ == nullptr) return;
    const std::string s = Schema();
    db_->Exec("CREATE TABLE " + s + ".sentinel (id int)");
    db_->Exec("INSERT INTO " + s + ".sentinel VALUES (1)");
    // The fixture quotes its names through libpq, so it does not depend on the builder under test.
    db_->Exec("CREATE TABLE " + Data() + " (id int, " + db_->QuoteIdent(kValueColumn) + " text, " +
              db_->QuoteIdent(kNameColumn) + " text)");
    auto values = HostileValues(s);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Bound parameters keep the texts out of the SQL, so they are stored exactly in either
      // string mode. The constant "n" puts all rows in one group for the grouping test.
      db_->Exec("INSERT INTO " + Data() + " VALUES ($1, $2, $3)", {std::to_string(i + 1), values[i], "n"});
    }
  }

 protected:
  void SetUp() override {
    if (db_ == nullptr) GTEST_SKIP() << "DBPG_TEST_PG_* not set";
    // The setting belongs to the session, and the suite shares one connection, so it would outlast
    // this test without the RESET in TearDown.
    db_->Exec(std::string("SET standard_conforming_strings = ") + (GetParam() ? "on" : "off"));
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped the test.
    if (db_ == nullptr) return;
    db_->Exec("RESET standard_conforming_strings");
    EXPECT_EQ(db_->Query("SELECT count(*) FROM " + Schema() + ".sentinel"), (Rows{{"1"}}));
    EXPECT_EQ(db_->Query("SELECT count(*) FROM " + Data()), (Rows{{std::to_string(HostileValues(Schema()).size())}}));
  }

  static std::string Data() { return Schema() + "." + db_->QuoteIdent(kTable); }

  static Rule DataRule(std::vector<RuleFilter> filters) {
    Rule r{.TableName = {Schema(), kTable}};
    r.Column = {{"id", "", ""}};
    r.Filter = std::move(filters);
    r.Sort = {{"id", "", OrderDirection::Asc}};
    return r;
  }

  // The one result of a statement that must run alone and succeed.
  static Rows RunAlone(const Statement& stmt) {
    auto sql = stmt.ToSQL();
    if (!sql) {
      ADD_FAILURE() << sql.error().What();
      return {};
    }
    auto outcome = db_->Run(*sql);
    // Run sends the text through PQsendQuery, which accepts several statements, and records one
    // status for each. Text that escaped its quotes and started a second statement would therefore
    // add an entry and fail this comparison.
    EXPECT_EQ(outcome.statuses, std::vector<ExecStatusType>{PGRES_TUPLES_OK}) << *sql << "\n" << outcome.error;
    return outcome.rows;
  }
};

TEST_P(HostileInputPg, EqualityFindsExactlyTheRowHoldingTheText) {
  auto values = HostileValues(Schema());
  for (std::size_t i = 0; i < values.size(); ++i) {
    RuleFilter f{.Name = kValueColumn, .Action = "EQ", .Value = boost::json::value(values[i])};
    EXPECT_EQ(RunAlone(BuildAggregate("postgres", {DataRule({f})})), (Rows{{std::to_string(i + 1)}})) << values[i];
  }
}

TEST_P(HostileInputPg, InListAndPatternsKeepTheTexts) {
  auto values = HostileValues(Schema());
  boost::json::array all;
  for (const auto& v : values) all.emplace_back(v);
  RuleFilter in{.Name = kValueColumn, .Action = "IN", .Value = boost::json::value(all)};
  // All eight texts stand in one IN list, so the count is 8 only if each literal ends where it
  // should.
  EXPECT_EQ(RunAlone(BuildAggregateCount("postgres", {DataRule({in})})), (Rows{{std::to_string(values.size())}}));

  // Patterns: a backslash is LIKE's own escape character, so only texts
  // without one are expected to find themselves.
  for (std::size_t i = 0; i < values.size(); ++i) {
    RuleFilter like{.Name = kValueColumn, .Action = "LIKE_I", .Value = boost::json::value(values[i])};
    auto rows = RunAlone(BuildAggregate("postgres", {DataRule({like})}));
    // The texts at indexes 0, 4, 5 and 7 have no backslash and must find ids 1, 5, 6 and 8. For
    // the others only RunAlone's check applies: one statement that succeeds.
    if (values[i].find('\\') == std::string::npos) {
      EXPECT_EQ(rows, (Rows{{std::to_string(i + 1)}})) << values[i];
    }
  }
}

TEST_P(HostileInputPg, HostileNamesInColumnsAliasesGroupsAndSorts) {
  const std::string alias = R"(x"; DROP TABLE sentinel; --)";
  Rule r{.TableName = {Schema(), kTable}};
  r.Column = {{kNameColumn, alias, ""}, {kValueColumn, "c", "COUNT"}};
  r.Group = {kNameColumn};
  r.Sort = {{kNameColumn, "", OrderDirection::Desc}};
  // The name column holds "n" in every row, so this filter keeps them all and the result is a
  // single group with the full count.
  r.Filter = {RuleFilter{.Name = kNameColumn, .Action = "NEQ", .Value = boost::json::value("'; --")}};
  EXPECT_EQ(RunAlone(BuildAggregate("postgres", {r})), (Rows{{"n", std::to_string(HostileValues(Schema()).size())}}));
}

INSTANTIATE_TEST_SUITE_P(StandardConformingStrings, HostileInputPg, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("On") : std::string("Off"); });

}  // namespace
}  // namespace dbpg::query_builder::builder
