/*
 * Runs the use case end to end against a live PostgreSQL server: connection checks, column types,
 * paged rows, table lists, and the way server errors become service errors. The suite creates one
 * scratch database and its tables before the first test and drops its handle after the last, and
 * the tests only read from it. Each test builds requests from that database's connect fields and
 * awaits the use case inside RunCo. Expected totals and pages follow from the tables created at
 * set-up, so a change there means changing the expectations too.
 */
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include "pg_env.hpp"
#include "postgres/use_case/use_case.hpp"
#include "wire/server_errors/service_error.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::postgres::use_case {
namespace {

using testing::RunCo;
using wire::plugin_client::RowValue;

// The database is shared through a static pointer, while googletest makes a new fixture object,
// and so a new use case, for each test. Inside the coroutines a failed step is followed by
// co_return or an if, because the ASSERT macros use a plain return, which a coroutine does not
// allow.
class UseCaseTest : public ::testing::Test {
 protected:
  // Without a server db_ stays null. Connect() dereferences it, so it may be called only once this
  // set-up has run to its end.
  static void SetUpTestSuite() {
    if (!testing::HaveServer()) return;
    // The process id in the name keeps test runs going on at the same time on one machine apart.
    db_ = new testing::ScratchDatabase("dbpg_usecase_" + std::to_string(::getpid()));
    // Seven relations in all, counting the view and s2.c, which TableListPages relies on. Table b
    // declares x before a to show the order in which columns are listed, e has no columns, and
    // binary_only has only columns that GetColumns leaves out.
    testing::Exec(
        {"create table a (z int)", "create table b (x int, a text)", "create table binary_only (b bytea, j jsonb)",
         "create table e ()", "create table items (id int, name text, price numeric(10, 2), doc json)",
         "insert into items values (1, 'a', 1.50, '{\"k\": 1}'), (2, 'b', 2, null), (3, 'c', 3, null)",
         "create view v as select 1 as one", "create schema s2", "create table s2.c (id int)"},
        db_->Name());
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override { DBPG_REQUIRE_SERVER(); }

  static wire::types::List<wire::types::FieldValue> Connect() { return testing::ConnectFields(db_->Name()); }
  static wire::types::List<wire::types::FieldValue> Sql(std::string sql) {
    return std::vector<wire::types::FieldValue>{{"sql", std::move(sql), std::nullopt}};
  }

  static testing::ScratchDatabase* db_;
  std::shared_ptr<useCase> use_case_ = NewUseCase(postgres::service::NewPluginService(dbpg::testing::TestWorkers()));
};
testing::ScratchDatabase* UseCaseTest::db_ = nullptr;

TEST_F(UseCaseTest, CheckConnection) {
  RunCo([&]() -> asio::awaitable<void> {
    wire::plugin_client::ConnectRequest good{Connect()};
    EXPECT_TRUE(co_await use_case_->CheckConnection(core::Context(), good));

    // A copy of the fields, so that changing the password here leaves later calls of Connect() as
    // they were.
    auto wrong = *Connect();
    testing::SetField(wrong, "password", "wrong");
    wire::plugin_client::ConnectRequest bad{wrong};
    auto failed = co_await use_case_->CheckConnection(core::Context(), bad);
    EXPECT_FALSE(failed);
    if (!failed) {
      // Searching backwards from position 0 can match only at the very start, so this checks a
      // prefix: the result is 0 or npos.
      EXPECT_EQ(failed.error().What().rfind("module_use_case useCase CheckConnection Connect failed: ", 0), 0u);
      const auto* se = wire::server_errors::AsServiceError(failed.error());
      EXPECT_TRUE(se && se->HttpCode == 400 && se->Message == "connect failed");
    }

    // A context that ends while the server does not answer never reports success.
    auto ctx = core::Context().WithTimeout(co_await asio::this_coro::executor, 200ms);
    // Only the port changes, so the connection goes to a listener that stays silent, and the 200ms
    // context is what has to end the wait.
    testing::SilentListener server;
    auto silent = *Connect();
    testing::SetField(silent, "port", server.Port());
    wire::plugin_client::ConnectRequest unanswered{silent};
    EXPECT_FALSE(co_await use_case_->CheckConnection(ctx, unanswered));
  });
}

TEST_F(UseCaseTest, GetColumnsTypesAndExclusions) {
  struct Case {
    const char* sql;
    std::vector<wire::types::ColumnInfo> columns;
  };
  // The jsonb column j is missing from the expected list, an array reads as a string column, and
  // money and timetz carry a number in place of a type name. The cases with a trailing comment and
  // with extra semicolons must still give their columns. A repeated name is listed twice here,
  // though GetRows refuses it.
  const Case cases[] = {
      {"select 1 as a, now() as b",
       {{"a", "a", "INT4", wire::types::ColumnTypeNumber}, {"b", "b", "TIMESTAMPTZ", wire::types::ColumnTypeDate}}},
      {"select 1::money as m, '12:00+03'::timetz as t, gen_random_uuid() as u, '{}'::jsonb as j, array[1] as r",
       {{"m", "m", "790", wire::types::ColumnTypeNumber},
        {"t", "t", "1266", wire::types::ColumnTypeDate},
        {"u", "u", "UUID", wire::types::ColumnTypeString},
        {"r", "r", "_INT4", wire::types::ColumnTypeString}}},
      {"select 1 as x -- a trailing comment breaks the wrapped form",
       {{"x", "x", "INT4", wire::types::ColumnTypeNumber}}},
      {"select true as ok;; ", {{"ok", "ok", "BOOL", wire::types::ColumnTypeBoolean}}},
      {"select id, id from items",
       {{"id", "id", "INT4", wire::types::ColumnTypeNumber}, {"id", "id", "INT4", wire::types::ColumnTypeNumber}}},
  };
  RunCo([&]() -> asio::awaitable<void> {
    for (const auto& c : cases) {
      wire::plugin_client::GetColumnsRequest req{Connect(), Sql(c.sql)};
      auto r = co_await use_case_->GetColumns(core::Context(), req);
      // The message is evaluated only when the check fails, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(r) << c.sql << ": " << r.error().What();
      if (r) {
        EXPECT_EQ(r->Columns, std::optional(c.columns)) << c.sql;
      }
    }
    // When every column is left out, the call still succeeds, but Columns has no value instead of
    // an empty list.
    wire::plugin_client::GetColumnsRequest binary{Connect(), Sql("select * from binary_only")};
    auto none = co_await use_case_->GetColumns(core::Context(), binary);
    EXPECT_TRUE(none && !none->Columns.has_value());
  });
}

// Two statement failures take different shapes: a syntax error becomes a validation error filed
// under "query", while an unknown relation becomes a bad request with the server's own message.
// The SQLSTATE stays readable at the end of SourceError.
TEST_F(UseCaseTest, GetColumnsTranslatesServerErrors) {
  RunCo([&]() -> asio::awaitable<void> {
    wire::plugin_client::GetColumnsRequest bad{Connect(), Sql("selec 1")};
    auto syntax = co_await use_case_->GetColumns(core::Context(), bad);
    EXPECT_FALSE(syntax);
    if (!syntax) {
      EXPECT_EQ(syntax.error().What().rfind("module_use_case useCase GetColumns getColumns failed: ", 0), 0u);
      const auto* se = wire::server_errors::AsServiceError(syntax.error());
      EXPECT_TRUE(se && se->Type == "validation error" && se->Message.starts_with("syntax error: ") && se->Errors &&
                  se->Errors->at("query").Key == "syntax error");
    }
    wire::plugin_client::GetColumnsRequest nope{Connect(), Sql("select * from nope")};
    auto missing = co_await use_case_->GetColumns(core::Context(), nope);
    EXPECT_FALSE(missing);
    if (!missing) {
      const auto* se = wire::server_errors::AsServiceError(missing.error());
      EXPECT_TRUE(se && se->Type == "bad request" && se->Message == "relation \"nope\" does not exist");
      if (se) {
        EXPECT_TRUE(se->SourceError.What().ends_with(" (SQLSTATE 42P01)")) << se->SourceError.What();
      }
    }
  });
}

TEST_F(UseCaseTest, GetRowsPagesAndCounts) {
  RunCo([&]() -> asio::awaitable<void> {
    // Limit and offset are both 0 here, which returns all the rows.
    wire::plugin_client::GetRowsRequest all{
        Connect(), Sql("select id, name, price, doc from items order by id"), 0, 0, "", {}};
    auto r = co_await use_case_->GetRows(core::Context(), all);
    EXPECT_TRUE(r) << r.error().What();
    if (!r) co_return;
    EXPECT_EQ(r->Total, 3);
    EXPECT_EQ(r->Rows->size(), 3u);
    const auto& first = r->Rows->front();
    EXPECT_EQ(*first.Find("id"), RowValue::Int(1));
    EXPECT_EQ(*first.Find("price"), RowValue::Text("1.50"));        // numeric stays text here
    EXPECT_EQ(*first.Find("doc"), RowValue::Binary("{\"k\": 1}"));  // written as Base64
    EXPECT_EQ(*(*r->Rows)[1].Find("doc"), RowValue::Null());

    // Limit 2 comes before offset 1. Sorted by name descending the rows are c, b, a; skipping one
    // leaves b and a, while Total still counts all 3.
    wire::plugin_client::GetRowsRequest page{Connect(), Sql("select id, name from items"), 2, 1,
                                             "name",    wire::types::SortOrderDesc};
    r = co_await use_case_->GetRows(core::Context(), page);
    EXPECT_TRUE(r);
    if (!r) co_return;
    EXPECT_EQ(r->Total, 3);
    std::vector<RowValue> names;
    for (const auto& row : *r->Rows) names.push_back(*row.Find("name"));
    EXPECT_EQ(names, (std::vector<RowValue>{RowValue::Text("b"), RowValue::Text("a")}));

    // A statement without rows gives a list that is present and empty, not a missing one.
    wire::plugin_client::GetRowsRequest empty{Connect(), Sql("select 1 where false"), 0, 0, "", {}};
    r = co_await use_case_->GetRows(core::Context(), empty);
    EXPECT_TRUE(r && r->Rows && r->Rows->empty() && r->Total == 0);
  });
}

// The 20s limit is shorter than the 30s sleep, so the test cannot pass by waiting for the count to
// finish. The error text must name the page's failure, which is the cause, and not the
// cancellation of the count that follows from it.
TEST_F(UseCaseTest, GetRowsFailureCancelsTheOtherStatement) {
  RunCo(
      [&]() -> asio::awaitable<void> {
        // The page fails at once (no such column); the count would sleep for half a minute.
        wire::plugin_client::GetRowsRequest req{Connect(), Sql("select pg_sleep(30) as x"), 0, 0, "nope", {}};
        auto r = co_await use_case_->GetRows(core::Context(), req);
        EXPECT_FALSE(r);
        if (!r) {
          EXPECT_EQ(r.error().What().rfind("module_use_case useCase GetRows Wait failed: module_use_case useCase "
                                           "GetRows getRows failed: ERROR: column \"nope\" does not exist",
                                           0),
                    0u)
              << r.error().What();
        }
        // Rows are looked up by column name, so two columns called a make the request fail.
        wire::plugin_client::GetRowsRequest dup{Connect(), Sql("select 1 as a, 2 as a"), 0, 0, "", {}};
        auto d = co_await use_case_->GetRows(core::Context(), dup);
        EXPECT_FALSE(d);
        if (!d) {
          EXPECT_NE(d.error().What().find("duplicate column name \"a\""), std::string::npos);
        }
      },
      20s);
}

TEST_F(UseCaseTest, TableListPages) {
  RunCo([&]() -> asio::awaitable<void> {
    // Here the offset comes before the limit, the reverse of GetRowsRequest, and a limit of 0
    // gives no rows, only the total.
    wire::plugin_client::TableListRequest count_only{Connect(), 0, 0};
    auto none = co_await use_case_->TableList(core::Context(), count_only);
    EXPECT_TRUE(none);
    if (!none) co_return;
    EXPECT_EQ(none->Total, 7);
    EXPECT_TRUE(none->Rows && none->Rows->empty());

    // The page holds a, b, binary_only and e; e has no columns and is not listed.
    wire::plugin_client::TableListRequest first_page{Connect(), 0, 4};
    auto first = co_await use_case_->TableList(core::Context(), first_page);
    EXPECT_TRUE(first);
    if (!first) co_return;
    using Col = wire::plugin_client::TableListResponseTableColumn;
    using Table = wire::plugin_client::TableListResponseTable;
    // Columns come sorted by name, not in order of creation: b was created with x first but lists
    // a first.
    EXPECT_EQ(*first->Rows,
              (std::vector<Table>{{"a", "public", std::vector<Col>{{"z", "integer"}}},
                                  {"b", "public", std::vector<Col>{{"a", "text"}, {"x", "integer"}}},
                                  {"binary_only", "public", std::vector<Col>{{"b", "bytea"}, {"j", "jsonb"}}}}));

    // Tables are ordered by schema, then name: a, b, binary_only, e, items, v, then s2.c. Offset 5
    // therefore starts at v, which shows that e takes a place in the paging and in the total
    // though it is never listed.
    wire::plugin_client::TableListRequest last_page{Connect(), 5, 10};
    auto last = co_await use_case_->TableList(core::Context(), last_page);
    EXPECT_TRUE(last);
    if (!last) co_return;
    EXPECT_EQ(*last->Rows, (std::vector<Table>{{"v", "public", std::vector<Col>{{"one", "integer"}}},
                                               {"c", "s2", std::vector<Col>{{"id", "integer"}}}}));

    wire::plugin_client::TableListRequest negative_limit{Connect(), 0, -1};
    auto negative = co_await use_case_->TableList(core::Context(), negative_limit);
    EXPECT_FALSE(negative);
  });
}

// GetDsn is a plain call that needs no coroutine. The space in the login is written as %20, not as
// a plus sign, and without an ssl field the URL has no sslmode.
TEST_F(UseCaseTest, GetDsnNeedsNoServer) {
  wire::types::List<wire::types::FieldValue> fields =
      std::vector<wire::types::FieldValue>{{"login", "ivan petrov", std::nullopt},
                                           {"password", "p", std::nullopt},
                                           {"host", "h", std::nullopt},
                                           {"port", "1", std::nullopt},
                                           {"database", "d", std::nullopt}};
  EXPECT_EQ(use_case_->GetDsn({fields}).value().DSN, "postgres://ivan%20petrov:p@h:1/d?client_encoding=UTF8");
}

}  // namespace
}  // namespace dbpg::postgres::use_case
