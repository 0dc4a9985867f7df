// Through a connection pooler (PgBouncer) that may run each sync group of a
// client on another server session, every answer equals the answer straight
// from the server: many requests at once, each with column names of its own,
// against a database whose own output settings differ from ours. Also what a
// request leaves in its session ends with it, and kept connections ended by
// the server are not counted as idle.

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pg_env.hpp"
#include "postgres/driver/pooling/connection_cache.hpp"
#include "postgres/use_case/use_case.hpp"
#include "wire/types/json_codec.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::postgres::use_case {
namespace {

using testing::RunCo;

constexpr int kClients = 16;

// The loop keeps the cache's timers: it stops once the test's coroutine ends.
template <class F>
void RunStopping(F make) {
  RunCo(std::move(make), testing::kRunLimit, testing::AfterDone::kStop);
}

// An answer as JSON, or the error's text.
template <class T>
std::string Text(const core::Result<T>& r) {
  if (!r) return "error: " + r.error().What();
  auto json = wire::types::Encode(*r);
  return json ? *json : "unencodable";
}

// A load-data stream as the client sees it: pieces, chunk ends ("|"), the
// end ("$"), or the error that ended it.
asio::awaitable<std::string> Collect(plugin_use_case::LoadDataChannels ch) {
  using namespace asio::experimental::awaitable_operators;
  std::string out;
  while (true) {
    auto r = co_await (ch.pieces->Raw().async_receive(asio::as_tuple(asio::use_awaitable)) ||
                       ch.errors->Raw().async_receive(asio::as_tuple(asio::use_awaitable)));
    if (r.index() == 1) {
      auto [ec, err] = std::get<1>(std::move(r));
      co_return out + " ERROR " + (ec ? ec.message() : err.What());
    }
    auto [ec, piece] = std::get<0>(std::move(r));
    if (ec) co_return out + " CLOSED";
    out += piece.rows;
    if (piece.ends_chunk) out += '|';
    if (piece.complete) co_return out + '$';
  }
}

class PoolerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HaveServer()) return;
    db_ = new testing::ScratchDatabase("dbpg_pooler_" + std::to_string(::getpid()));
    const std::string alter = "alter database " + db_->Name() + " set ";
    testing::Exec({alter + "DateStyle = 'SQL, DMY'", alter + "TimeZone = 'Pacific/Chatham'",
                   alter + "IntervalStyle = 'postgres_verbose'", alter + "extra_float_digits = 0"});
    testing::Exec({"create table t (k int, f float8, iv interval, ts timestamptz, d date)",
                   "insert into t select i, pi() * i, make_interval(1, 2, 0, 3, 4, 5, 6.789 + i), "
                   "timestamptz '2024-05-06 07:08:09.123+00' + i * interval '1 day', date '2024-01-31' + i "
                   "from generate_series(1, 40) i",
                   "create function make_temp() returns text language plpgsql as "
                   "$$ begin create temp table leftover_temp (i int); return 'made'; end $$"},
                  db_->Name());
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override { DBPG_REQUIRE_SERVER(); }

  static wire::types::List<wire::types::FieldValue> Fields(const std::string& port = "") {
    auto fields = testing::ConnectFields(db_->Name());
    if (!port.empty()) testing::SetField(fields, "port", port);
    return fields;
  }
  static wire::types::List<wire::types::FieldValue> Sql(std::string sql) {
    return std::vector<wire::types::FieldValue>{{"sql", std::move(sql), std::nullopt}};
  }
  static std::string Aliased(int client) {
    const std::string n = std::to_string(client);
    return "select k as k" + n + ", f as f" + n + ", iv as iv" + n + ", ts as ts" + n + ", d as d" + n +
           ", array[f] as a" + n + " from t order by k";
  }

  // Every answer of one client, in one text.
  asio::awaitable<std::string> Answers(useCase& uc, int client, const std::string& port) {
    const std::string sql = Aliased(client);
    std::string out;
    // Requests are named first: g++ 12 mishandles braced temporaries in a co_await.
    const wire::plugin_client::LoadDataRequest load_req{Fields(port), Sql(sql), std::nullopt, 15};
    auto load = co_await uc.LoadData(core::Context(), load_req);
    out += "load: " + co_await Collect(load) + "\n";
    const wire::plugin_client::GetRowsRequest rows_req{Fields(port), Sql(sql), 7, 3, "", {}};
    out += "rows: " + Text(co_await uc.GetRows(core::Context(), rows_req)) + "\n";
    const wire::plugin_client::GetColumnsRequest columns_req{Fields(port), Sql(sql)};
    out += "columns: " + Text(co_await uc.GetColumns(core::Context(), columns_req)) + "\n";
    wire::types::Rule rule;
    rule.TableName = std::vector<std::string>{"t"};
    rule.Column = std::vector<wire::types::RuleColumn>{{"f", "sum" + std::to_string(client), "SUM"}};
    const wire::plugin_client::GetAggregateRequest aggregate_req{Fields(port), std::vector<wire::types::Rule>{rule}};
    out += "aggregate: " + Text(co_await uc.Aggregate(core::Context(), aggregate_req)) + "\n";
    const wire::plugin_client::TableListRequest tables_req{Fields(port), 0, 10};
    out += "tables: " + Text(co_await uc.TableList(core::Context(), tables_req)) + "\n";
    co_return out;
  }

  // kClients clients at once through the pooler on `port`, two rounds each:
  // every answer equals the direct one.
  void SameAsDirect(const std::string& port_variable) {
    const std::string port = testing::Env(port_variable.c_str());
    if (port.empty()) GTEST_SKIP() << port_variable << " not set; run scripts/pgbouncer_sandbox.sh start";
    RunStopping([&]() -> asio::awaitable<void> {
      std::vector<std::string> direct;
      for (int c = 0; c < kClients; ++c) direct.push_back(co_await Answers(*use_case_, c, ""));
      EXPECT_EQ(direct[0].find("ERROR"), std::string::npos) << direct[0];
      EXPECT_NE(direct[0].find("1 year 2 mons 3 days 04:05:07.789"), std::string::npos) << direct[0];
      auto ex = co_await asio::this_coro::executor;
      std::vector<std::string> through(kClients);
      int running = kClients;
      for (int c = 0; c < kClients; ++c) {
        asio::co_spawn(
            ex,
            [&, c]() -> asio::awaitable<void> {
              for (int round = 0; round < 2; ++round) {
                auto answer = co_await Answers(*use_case_, c, port);
                if (round == 0 || through[c] == direct[c]) through[c] = answer;
              }
              --running;
            },
            asio::detached);
      }
      while (running > 0) co_await testing::Sleep(20ms);
      for (int c = 0; c < kClients; ++c) EXPECT_EQ(through[c], direct[c]) << "client " << c;
    });
  }

  static testing::ScratchDatabase* db_;
  std::shared_ptr<driver::pooling::ConnectionCache> cache_ = driver::pooling::ConnectionCache::New();
  std::shared_ptr<postgres::service::Interface> service_ =
      postgres::service::NewPluginService(dbpg::testing::TestWorkers(), postgres::service::kConnectWait, cache_);
  std::shared_ptr<useCase> use_case_ = NewUseCase(service_);
};
testing::ScratchDatabase* PoolerTest::db_ = nullptr;

TEST_F(PoolerTest, ThroughATransactionPoolerEveryAnswerIsTheDirectOne) {
  SameAsDirect("DBPG_TEST_PGB_TRANSACTION_PORT");
}

TEST_F(PoolerTest, ThroughASessionPoolerEveryAnswerIsTheDirectOne) { SameAsDirect("DBPG_TEST_PGB_SESSION_PORT"); }

// A pooler that takes no transaction at all: load-data still gives exact rows.
TEST_F(PoolerTest, ThroughAStatementPoolerLoadDataIsExact) {
  const std::string port = testing::Env("DBPG_TEST_PGB_STATEMENT_PORT");
  if (port.empty()) GTEST_SKIP() << "DBPG_TEST_PGB_STATEMENT_PORT not set";
  RunStopping([&]() -> asio::awaitable<void> {
    const wire::plugin_client::LoadDataRequest direct_req{Fields(), Sql(Aliased(1)), std::nullopt, 15};
    const wire::plugin_client::LoadDataRequest pooled_req{Fields(port), Sql(Aliased(1)), std::nullopt, 15};
    auto direct = co_await use_case_->LoadData(core::Context(), direct_req);
    auto expected = co_await Collect(direct);
    auto pooled = co_await use_case_->LoadData(core::Context(), pooled_req);
    EXPECT_EQ(co_await Collect(pooled), expected);
  });
}

// An advisory lock and a temporary table made by a request's statement are
// gone right after its answer, while its connection is kept. (get-rows runs
// its page and its count at once: only one of them gets the lock.)
TEST_F(PoolerTest, WhatARequestLeavesInItsSessionEndsWithIt) {
  RunStopping([&]() -> asio::awaitable<void> {
    const postgres::service::Fields fields = *Fields();
    auto observer =
        co_await postgres::service::NewPluginService(dbpg::testing::TestWorkers())->Connect(core::Context(), fields);
    EXPECT_TRUE(observer);
    if (!observer) co_return;
    for (const char* sql : {"select pg_try_advisory_lock(777)::text", "select make_temp()"}) {
      const wire::plugin_client::GetRowsRequest req{Fields(), Sql(sql), 0, 0, "", {}};
      auto r = co_await use_case_->GetRows(core::Context(), req);
      EXPECT_TRUE(r) << sql << ": " << r.error().What();
    }
    EXPECT_GT(cache_->Counts().idle, 0u);
    const std::string check =
        "select (select count(*) from pg_locks where locktype = 'advisory' and objid = 777)::text || "
        "(select count(*) from pg_class where relname = 'leftover_temp')::text";
    std::string left;
    for (int i = 0; i < 20; ++i) {
      left = (co_await testing::QueryOne(**observer, core::Context(), check)).value_or("?");
      if (left == "00") break;
      co_await testing::Sleep(50ms);
    }
    EXPECT_EQ(left, "00") << "advisory locks, then temporary tables, still there 1 s after the answer";
    (*observer)->Close();
  });
}

// Ended by the server while idle, with no request after: the idle count
// follows the server's.
TEST_F(PoolerTest, IdleConnectionsEndedByTheServerAreNotCountedIdle) {
  RunStopping([&]() -> asio::awaitable<void> {
    for (int c = 0; c < 3; ++c) {
      const wire::plugin_client::GetRowsRequest req{Fields(), Sql("select pg_sleep(0.05)::text"), 0, 0, "", {}};
      auto r = co_await use_case_->GetRows(core::Context(), req);
      EXPECT_TRUE(r) << r.error().What();
    }
    EXPECT_GT(cache_->Counts().idle, 0u);
    testing::Exec({"select pg_terminate_backend(pid) from pg_stat_activity where datname = '" + db_->Name() + "'"});
    for (int i = 0; i < 60 && cache_->Counts().idle > 0; ++i) co_await testing::Sleep(50ms);
    EXPECT_EQ(cache_->Counts().idle, 0u);
  });
}

}  // namespace
}  // namespace dbpg::postgres::use_case
