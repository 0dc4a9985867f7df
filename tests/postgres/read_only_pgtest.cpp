// database.read_only: every statement of every route runs in a read-only
// transaction, straight to the server and through a transaction-pooling
// PgBouncer. A caller's write fails with the server's SQLSTATE 25006 (or
// never runs), reads and every aggregate answer as without the setting, and
// nothing of it outlives the statement on a pooled server session.

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pg_env.hpp"
#include "postgres/driver/link/server_error.hpp"
#include "postgres/driver/pooling/connection_cache.hpp"
#include "postgres/use_case/use_case.hpp"
#include "wire/server_errors/service_error.hpp"
#include "wire/types/json_codec.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::use_case {
namespace {

// The SQLSTATE a failure carries, inside a ServiceError's source too; "ok"
// without a failure, "other: …" for one without a code.
std::string Sqlstate(const core::Error& err) {
  // The checks run from the most direct to the least: a bare server error gives its own code at
  // once, and only then is the error tried as a ServiceError and its source looked into.
  if (const auto* pg = driver::link::AsServerError(err)) return pg->Code;
  if (const auto* se = wire::server_errors::AsServiceError(err)) {
    // This test comes before the source is looked at, so a message with this prefix counts as
    // 42601 whatever the source error holds. The 42601 entries of kExpected can come from here or
    // from a server code.
    if (se->Message.starts_with("syntax error: ")) return "42601";
    if (const auto* pg = driver::link::AsServerError(se->SourceError)) return pg->Code;
  }
  // The text of an unexpected error goes into the result, so a mismatch with kExpected shows what
  // really happened instead of just a missing code.
  return "other: " + err.What();
}
template <class T>
std::string Sqlstate(const core::Result<T>& r) {
  return r ? "ok" : Sqlstate(r.error());
}

// Turns an answer into text that can be compared whole. A failure begins with "error: ", which
// ReadOnlyThrough searches for, so changing that prefix would disarm its check.
template <class T>
std::string Json(const core::Result<T>& r) {
  if (!r) return "error: " + r.error().What();
  auto json = wire::types::Encode(*r);
  return json ? *json : "unencodable";
}

// A load-data stream's rows, or the SQLSTATE of the error that ended it.
asio::awaitable<std::string> Stream(plugin_use_case::LoadDataChannels ch) {
  using namespace asio::experimental::awaitable_operators;
  std::string rows;
  while (true) {
    // Waits on both channels at once; the first to complete wins and the other receive is
    // cancelled. as_tuple hands over a channel's error code as a value, so a closed channel ends
    // the wait like a message does instead of throwing.
    auto r = co_await (ch.pieces->Raw().async_receive(asio::as_tuple(asio::use_awaitable)) ||
                       ch.errors->Raw().async_receive(asio::as_tuple(asio::use_awaitable)));
    // Index 1 is the second operand, the errors channel. An error code there means the receive
    // itself failed, so there is no error value worth reading and the result is "closed".
    if (r.index() == 1) {
      auto [ec, err] = std::get<1>(std::move(r));
      co_return ec ? "closed" : Sqlstate(err);
    }
    auto [ec, piece] = std::get<0>(std::move(r));
    if (ec) co_return "closed";
    // Pieces are joined in order of arrival, and only the one marked complete ends the stream with
    // success. Rows gathered before an error are dropped: the result is then the SQLSTATE alone.
    rows += piece.rows;
    if (piece.complete) co_return "rows " + rows;
  }
}

// Both tests share one scratch database, built once for the suite. That works because the writes
// they attempt must leave it unchanged, which ExpectUnchanged checks after each round of them.
class ReadOnlyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HaveServer()) return;
    // The process id in the name keeps test processes running side by side on one server from
    // using the same database.
    db_ = new testing::ScratchDatabase("dbpg_readonly_" + std::to_string(::getpid()));
    // w() hides an insert behind a plain select, so the statement's first word does not give it
    // away. p() commits before it inserts, so its write would land in a new transaction, beyond a
    // read-only setting made for the first one alone.
    testing::Exec(
        {"create table t (i int, g text)", "insert into t values (1, 'a'), (2, 'a'), (3, 'b')", "create sequence s",
         "create function w() returns int language plpgsql as "
         "$$ begin insert into t values (90, 'w'); return 1; end $$",
         "create procedure p() language plpgsql as $$ begin commit; insert into t values (91, 'p'); end $$",
         // FIRST and LAST are the aggregates a platform's databases define.
         "create function first_agg(anyelement, anyelement) returns anyelement language sql immutable "
         "strict as 'select $1'",
         "create aggregate first(anyelement) (sfunc = first_agg, stype = anyelement)",
         "create function last_agg(anyelement, anyelement) returns anyelement language sql immutable "
         "strict as 'select $2'",
         "create aggregate last(anyelement) (sfunc = last_agg, stype = anyelement)"},
        db_->Name());
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override { DBPG_REQUIRE_SERVER(); }

  // An empty port keeps the one from ConnectFields, which leads straight to the server; another
  // value replaces it, as for the pooler.
  static wire::types::List<wire::types::FieldValue> Fields(const std::string& port) {
    auto fields = testing::ConnectFields(db_->Name());
    if (!port.empty()) testing::SetField(fields, "port", port);
    return fields;
  }
  static wire::types::List<wire::types::FieldValue> Sql(std::string sql) {
    return std::vector<wire::types::FieldValue>{{"sql", std::move(sql), std::nullopt}};
  }
  // Each call makes its own connection cache, so the read-only and the writable use case never
  // hand each other a kept connection. Behind a pooler they may still meet on the same server
  // session.
  static std::shared_ptr<useCase> UseCase(bool read_only) {
    return NewUseCase(postgres::service::NewPluginService(dbpg::testing::TestWorkers(), postgres::service::kConnectWait,
                                                          driver::pooling::ConnectionCache::New(),
                                                          {.session = {.read_only = read_only}}));
  }

  // What each route makes of each writing statement, one line per statement:
  // "get-rows get-columns load-data".
  static asio::awaitable<std::string> Writes(useCase& uc, const std::string& port) {
    std::string out;
    for (const char* sql : kWrites) {
      const wire::plugin_client::GetRowsRequest rows_req{Fields(port), Sql(sql), 0, 0, "", {}};
      // The three routes run one after another on the same statement. A failure is recorded as
      // text rather than ending the loop, so one comparison shows the whole table.
      const std::string rows = Sqlstate(co_await uc.GetRows(core::Context(), rows_req));
      const wire::plugin_client::GetColumnsRequest columns_req{Fields(port), Sql(sql)};
      const std::string columns = Sqlstate(co_await uc.GetColumns(core::Context(), columns_req));
      const wire::plugin_client::LoadDataRequest load_req{Fields(port), Sql(sql), std::nullopt, 0};
      auto load = co_await uc.LoadData(core::Context(), load_req);
      const std::string loaded = co_await Stream(load);
      out += std::string(sql) + ": " + rows + " " + columns + " " + loaded + "\n";
    }
    co_return out;
  }

  // The answers of reads on every route.
  static asio::awaitable<std::string> Reads(useCase& uc, const std::string& port) {
    const std::string sql = "select i, g from t order by i";
    std::string out;
    const wire::plugin_client::GetRowsRequest rows_req{Fields(port), Sql(sql), 2, 1, "i", {}};
    out += "rows: " + Json(co_await uc.GetRows(core::Context(), rows_req)) + "\n";
    const wire::plugin_client::GetColumnsRequest columns_req{Fields(port), Sql(sql)};
    out += "columns: " + Json(co_await uc.GetColumns(core::Context(), columns_req)) + "\n";
    const wire::plugin_client::LoadDataRequest load_req{Fields(port), Sql(sql), std::nullopt, 2};
    auto load = co_await uc.LoadData(core::Context(), load_req);
    out += "load: " + co_await Stream(load) + "\n";
    const wire::plugin_client::TableListRequest tables_req{Fields(port), 0, 10};
    out += "tables: " + Json(co_await uc.TableList(core::Context(), tables_req)) + "\n";
    // The list comes from the use case itself, so an aggregate added there is covered here without
    // a change to this test.
    for (const auto& fun : uc.AggregateFuncsImplemented()) {
      wire::types::Rule rule;
      rule.TableName = std::vector<std::string>{"t"};
      if (fun == "DISTINCT") {  // a select list of its own
        rule.Column = std::vector<wire::types::RuleColumn>{{"g", "x", fun}};
      } else {
        rule.Group = std::vector<std::string>{"g"};
        rule.Column = std::vector<wire::types::RuleColumn>{{"g", "", ""}, {"i", "x", fun}};
      }
      // Sorting by the group makes the row order fixed; without it the two runs compared in
      // ReadOnlyThrough could differ in order alone. Table t has two groups: a with i 1 and 2, and
      // b with i 3.
      rule.Sort = std::vector<wire::types::RuleSort>{{"g", 1}};
      const wire::plugin_client::GetAggregateRequest aggregate_req{Fields(port), std::vector<wire::types::Rule>{rule}};
      const wire::plugin_client::CountAggregateRequest count_req{Fields(port), std::vector<wire::types::Rule>{rule}};
      out += fun + ": " + Json(co_await uc.Aggregate(core::Context(), aggregate_req));
      out += " " + Json(co_await uc.CountAggregate(core::Context(), count_req)) + "\n";
    }
    co_return out;
  }

  // Nothing was written: the rows, the sequence, no new table.
  static asio::awaitable<void> ExpectUnchanged() {
    // The observer uses a service of its own with default settings and the direct port, so it sees
    // what was committed whichever way the writes went.
    auto observer = co_await postgres::service::NewPluginService(dbpg::testing::TestWorkers())
                        ->Connect(core::Context(), *Fields(""));
    // EXPECT followed by co_return, because the ASSERT macros use a plain return, which a
    // coroutine may not contain.
    EXPECT_TRUE(observer);
    if (!observer) co_return;
    const std::string state =
        "select (select string_agg(i::text, ',' order by i) from t) || ' ' || (select last_value || ' ' || is_called "
        "from s) || ' ' || (select count(*) from pg_class where relname = 'made')";
    // Reads as rows 1,2,3, then the sequence's last_value 1 with is_called false, then no table
    // named made. A sequence does not roll back: a single nextval would leave is_called true even
    // if its transaction failed, so this also catches a statement that ran and was undone.
    EXPECT_EQ((co_await testing::QueryOne(**observer, core::Context(), state)).value_or("?"), "1,2,3 1 false 0");
    (*observer)->Close();
  }

  // Where each route runs the statement: get-rows inside a derived table
  // (only a SELECT fits), get-columns planned inside one and, when that
  // fails, as written, load-data as written. A planned statement never runs.
  static constexpr const char* kWrites[] = {
      "insert into t values (9, 'x')",
      "insert into t values (9, 'x') returning i",
      "create table made (i int)",
      "select nextval('s')",
      "select w()",
      "call p()",
      "do $$ begin commit; insert into t values (92, 'd'); end $$",
  };
  // One line per entry of kWrites, in the same order and with the same text, so the two must
  // change together. In "select nextval('s'): 25006 ok 25006" the middle ok is right: get-columns
  // only plans the select, while the other two routes execute it. 42601 stands where the statement
  // cannot be parsed inside a derived table.
  static constexpr const char* kExpected =
      "insert into t values (9, 'x'): 42601 25006 25006\n"
      "insert into t values (9, 'x') returning i: 42601 25006 25006\n"
      "create table made (i int): 42601 25006 25006\n"
      "select nextval('s'): 25006 ok 25006\n"
      "select w(): 25006 ok 25006\n"
      "call p(): 42601 25006 25006\n"
      "do $$ begin commit; insert into t values (92, 'd'); end $$: 42601 25006 25006\n";

  // Writes go first and the state is checked right after them. The reads that follow then work on
  // the three original rows, through both use cases.
  void ReadOnlyThrough(const std::string& port) {
    testing::RunStopping([&]() -> asio::awaitable<void> {
      auto read_only = UseCase(true);
      EXPECT_EQ(co_await Writes(*read_only, port), kExpected);
      co_await ExpectUnchanged();
      auto writable = UseCase(false);
      const std::string reads = co_await Reads(*writable, port);
      // The writable answers are the yardstick, so they must be free of failures first. Otherwise
      // two runs failing in the same way would compare equal and pass.
      EXPECT_EQ(reads.find("error"), std::string::npos) << reads;
      EXPECT_EQ(co_await Reads(*read_only, port), reads);
      // The setting is the statement's own: a pooled server session does not keep it.
      const std::string setting = "select current_setting('transaction_read_only') as ro";
      const wire::plugin_client::GetRowsRequest req{Fields(port), Sql(setting), 0, 0, "", {}};
      // The read-only request comes first on purpose of the next check: through the pooler, the
      // writable request may then be given the server session just used here, and must still read
      // off.
      EXPECT_EQ(Json(co_await read_only->GetRows(core::Context(), req)), R"({"rows":[{"ro":"on"}],"total":1})");
      EXPECT_EQ(Json(co_await writable->GetRows(core::Context(), req)), R"({"rows":[{"ro":"off"}],"total":1})");
    });
  }

  // Stays null when no server is configured; SetUp then skips each test before it is used, and
  // deleting null in the teardown does nothing.
  static testing::ScratchDatabase* db_;
};
testing::ScratchDatabase* ReadOnlyTest::db_ = nullptr;

TEST_F(ReadOnlyTest, WritesFailAndReadsAnswerStraightToTheServer) { ReadOnlyThrough(""); }

TEST_F(ReadOnlyTest, WritesFailAndReadsAnswerThroughATransactionPooler) {
  // The pooler is optional: without its port this test is skipped, while the direct one still
  // runs.
  const std::string port = testing::Env("DBPG_TEST_PGB_TRANSACTION_PORT");
  if (port.empty()) GTEST_SKIP() << "DBPG_TEST_PGB_TRANSACTION_PORT not set; run scripts/pgbouncer_sandbox.sh start";
  ReadOnlyThrough(port);
}

}  // namespace
}  // namespace dbpg::postgres::use_case
