// Connections kept across requests: the same server process serves the next
// request with the same fields, nothing of one request's session reaches the
// next, dead or expired connections are replaced, and a check always logs in
// anew.

#include <unistd.h>

#include <set>

#include <gmock/gmock.h>

#include "pg_env.hpp"
#include "postgres/driver/link/server_error.hpp"
#include "postgres/driver/link/session_setup.hpp"
#include "postgres/driver/pooling/connection_cache.hpp"
#include "postgres/driver/values/query_int.hpp"
#include "postgres/use_case/use_case.hpp"
#include "wire/server_errors/service_error.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::postgres::driver {
namespace {

using wire::plugin_client::RowValue;

using testing::RunStopping;

// Keeps the page's and the count's statements running at the same time, so
// that get-rows holds two connections.
constexpr const char* kBothAtOnce = "select pg_sleep(0.05)::text";

// The value, or the error's text.
std::string Text(const core::Result<std::string>& r) { return r ? *r : r.error().What(); }

class ConnectionReuseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HaveServer()) return;
    db_ = new testing::ScratchDatabase("dbpg_reuse_" + std::to_string(::getpid()));
    testing::Exec({"create function make_temp() returns text language plpgsql as "
                   "$$ begin create temp table leftover_temp (i int); return 'made'; end $$",
                   "create function listen_here() returns text language plpgsql as "
                   "$$ begin execute 'listen leftover_channel'; return 'listening'; end $$",
                   "drop role if exists dbpg_reuse_role", "create role dbpg_reuse_role",
                   "grant dbpg_reuse_role to current_user", "drop role if exists dbpg_reuse_login",
                   "create role dbpg_reuse_login login password 'first pass'", "create sequence runs",
                   // A notice is sent at once: the row ahead of it arrives well before the statement's end.
                   "create function late_end() returns boolean language plpgsql as "
                   "$$ begin raise notice 'rows sent'; perform pg_sleep(0.2); return false; end $$",
                   "create table lock_keys as select 424242::bigint as k"},
                  db_->Name());
  }
  static void TearDownTestSuite() {
    if (db_ != nullptr) testing::Exec({"drop role if exists dbpg_reuse_role", "drop role if exists dbpg_reuse_login"});
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override { DBPG_REQUIRE_SERVER(); }

  static wire::types::List<wire::types::FieldValue> Connect() { return testing::ConnectFields(db_->Name()); }
  // The fields of the suite's own login with `password`.
  static postgres::service::Fields Login(std::string password) {
    auto fields = testing::ConnectFields(db_->Name());
    testing::SetField(fields, "login", "dbpg_reuse_login");
    testing::SetField(fields, "password", std::move(password));
    return fields;
  }
  // Uses `limits` from now on.
  void Limit(pooling::ReuseLimits limits) {
    cache_ = pooling::ConnectionCache::New(limits);
    service_ =
        postgres::service::NewPluginService(dbpg::testing::TestWorkers(), postgres::service::kConnectWait, cache_);
    use_case_ = use_case::NewUseCase(service_);
  }

  // The one value of a single-column, single-row get-rows, as text.
  asio::awaitable<core::Result<std::string>> One(std::string sql,
                                                 wire::types::List<wire::types::FieldValue> fields = Connect()) {
    wire::plugin_client::GetRowsRequest req{
        std::move(fields), std::vector<wire::types::FieldValue>{{"sql", sql, std::nullopt}}, 0, 0, "", {}};
    auto r = co_await use_case_->GetRows(core::Context(), req);
    if (!r) co_return core::Fail(r.error());
    if (!r->Rows || r->Rows->size() != 1 || r->Rows->front().size() != 1) co_return core::Fail("not one value");
    const auto& v = r->Rows->front().begin()->second;
    if (const auto* text = v.If<std::string>()) co_return *text;
    co_return core::Fail("not text");
  }

  // Runs `sql` on `pool` and reads it to its end, so that its connection goes
  // back whole: the first value, or "connection lost: " and the error of a
  // failure that met the connection.
  static asio::awaitable<std::string> Whole(pooling::Pool& pool, std::string sql) {
    auto rows = co_await pool.Query(core::Context(), std::move(sql));
    if (!rows) co_return Failed(rows.error());
    std::string first = "no row";
    while (true) {
      auto next = co_await rows->Next(core::Context());
      if (!next) co_return Failed(next.error());
      if (!*next) co_return first;
      if (first == "no row") first = std::string(rows->Value(0).value_or("NULL"));
    }
  }
  static std::string Failed(const core::Error& err) {
    return (link::ConnectionLevel(link::Classify(err)) ? "connection lost: " : "failed: ") + err.What();
  }
  // The same on a pool of its own, closed afterwards.
  asio::awaitable<std::string> Whole(const postgres::service::Fields& fields, std::string sql) {
    auto pool = co_await service_->Connect(core::Context(), fields);
    if (!pool) co_return Failed(pool.error());
    auto out = co_await Whole(**pool, std::move(sql));
    (void)service_->CloseConnect(*pool);
    co_return out;
  }

  // The server processes connected to the scratch database (as `user` when
  // given), seen from another database.
  static asio::awaitable<std::set<std::string>> Backends(std::string user = "") {
    std::set<std::string> pids;
    auto observer = co_await postgres::service::NewPluginService(dbpg::testing::TestWorkers())
                        ->Connect(core::Context(), testing::ConnectFields());
    EXPECT_TRUE(observer);
    if (!observer) co_return pids;
    session::Params args{db_->Name(), std::move(user)};
    auto rows = co_await (*observer)->Query(core::Context(),
                                            "select pid::text from pg_stat_activity where datname = $1 and "
                                            "coalesce(backend_type, 'client backend') = 'client backend' and "
                                            "($2 = '' or usename = $2)",
                                            std::move(args));
    EXPECT_TRUE(rows);
    if (!rows) co_return pids;
    while (true) {
      auto next = co_await rows->Next(core::Context());
      if (!next.value_or(false)) break;
      pids.insert(std::string(*rows->Value(0)));
    }
    co_return pids;
  }

  // Ends the server processes connected to the scratch database; waits until they are gone.
  static asio::awaitable<void> Terminate(bool wait) {
    testing::Exec({"select pg_terminate_backend(pid) from pg_stat_activity where datname = '" + db_->Name() + "'"});
    for (int i = 0; wait && i < 100; ++i) {
      auto left = co_await Backends();
      if (left.empty()) break;
      co_await testing::Sleep(50ms);
    }
  }

  static testing::ScratchDatabase* db_;
  std::shared_ptr<pooling::ConnectionCache> cache_ = pooling::ConnectionCache::New();
  std::shared_ptr<postgres::service::Interface> service_ =
      postgres::service::NewPluginService(dbpg::testing::TestWorkers(), postgres::service::kConnectWait, cache_);
  std::shared_ptr<use_case::useCase> use_case_ = use_case::NewUseCase(service_);
};
testing::ScratchDatabase* ConnectionReuseTest::db_ = nullptr;

TEST_F(ConnectionReuseTest, TheNextRequestRunsOnAServerProcessOfTheFirst) {
  // Slow enough that the page and the count always run at the same time.
  const std::string pid = "select pg_backend_pid()::text from pg_sleep(0.05)";
  RunStopping([&]() -> asio::awaitable<void> {
    auto first = co_await One(pid);
    EXPECT_TRUE(first) << Text(first);
    const auto kept = co_await Backends();  // the page's and the count's connections, idle now
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept.contains(first.value_or("")));
    for (int i = 0; i < 3; ++i) {
      auto next = co_await One(pid);
      EXPECT_TRUE(next && kept.contains(*next)) << Text(next);
    }
    EXPECT_EQ(co_await Backends(), kept);
    const auto counts = cache_->Counts();
    EXPECT_EQ(counts.opened, 2u);
    EXPECT_GE(counts.reused, 3u);
    EXPECT_EQ(counts.idle, 2u);
  });
}

// Whatever one request's SQL changes in its session is gone in the next, and
// the service's own session settings are back.
TEST_F(ConnectionReuseTest, NothingOfARequestsSessionReachesTheNext) {
  struct Case {
    const char* change;
    const char* look;
    std::string want;
  };
  const Case cases[] = {
      {"select set_config('search_path', 'pg_catalog', false)", "select current_setting('search_path')",
       "\"$user\", public"},
      {"select make_temp()",
       "select count(*)::text from pg_class where relname = 'leftover_temp' and relnamespace = pg_my_temp_schema()",
       "0"},
      {"select listen_here()", "select count(*)::text from pg_listening_channels()", "0"},
      {"select set_config('TimeZone', 'Asia/Kathmandu', false)", "select current_setting('TimeZone')",
       link::ProcessTimeZone()},
      {"select set_config('extra_float_digits', '-15', false)", "select current_setting('extra_float_digits')", "3"},
      {"select set_config('role', 'dbpg_reuse_role', false)", "select current_user::text",
       testing::Env("DBPG_TEST_PG_USER")},
  };
  RunStopping([&]() -> asio::awaitable<void> {
    for (const auto& c : cases) {
      auto changed = co_await One(c.change);
      EXPECT_TRUE(changed) << c.change << ": " << changed.error().What();
      auto seen = co_await One(c.look);
      EXPECT_EQ(Text(seen), c.want) << c.change;
    }
    EXPECT_GT(cache_->Counts().reused, 0u);
    // One when the page and the count took turns, two when they overlapped.
    EXPECT_LE(cache_->Counts().opened, 2u);
  });
}

// The service's own statements (aggregates of known functions, the table
// list) leave the session as it was, so their connection goes back without a
// reset; a caller's SQL, or an aggregate of a function the caller names, is
// reset away (a session lock taken through an aggregate is not kept).
TEST_F(ConnectionReuseTest, OnlyWhatACallerWroteResetsTheSession) {
  const auto aggregate = [](std::string fun) {
    wire::types::Rule rule;
    rule.TableName = std::vector<std::string>{"public", "lock_keys"};
    rule.Column = std::vector<wire::types::RuleColumn>{{"k", "v", std::move(fun)}};
    return wire::plugin_client::GetAggregateRequest{Connect(), std::vector<wire::types::Rule>{rule}};
  };
  // What the kept connection ran last, and the advisory locks it holds.
  const auto kept = [&]() -> asio::awaitable<std::string> {
    co_await testing::Sleep(100ms);  // the reset, when one was sent, has run
    auto observer = co_await postgres::service::NewPluginService(dbpg::testing::TestWorkers())
                        ->Connect(core::Context(), testing::ConnectFields());
    if (!observer) co_return "no observer";
    session::Params args{db_->Name()};
    auto rows = co_await (*observer)->Query(
        core::Context(),
        "select a.query || ' | locks ' || (select count(*) from pg_locks l where l.pid = a.pid and "
        "l.locktype = 'advisory') from pg_stat_activity a where a.datname = $1 and a.state = 'idle'",
        std::move(args));
    if (!rows) co_return rows.error().What();
    std::string out;
    while (auto next = co_await rows->Next(core::Context())) {
      if (!*next) break;
      out += std::string(*rows->Value(0)) + ";";
    }
    co_return out;
  };
  RunStopping([&]() -> asio::awaitable<void> {
    const auto sum = aggregate("SUM");
    EXPECT_TRUE(co_await use_case_->Aggregate(core::Context(), sum));
    EXPECT_THAT(co_await kept(),
                ::testing::AllOf(::testing::HasSubstr("SELECT SUM("), ::testing::EndsWith(" | locks 0;")))
        << "no reset after SUM";

    const auto lock = aggregate("pg_advisory_lock");
    EXPECT_TRUE(co_await use_case_->Aggregate(core::Context(), lock));
    EXPECT_EQ(co_await kept(), "DISCARD ALL | locks 0;");

    const wire::plugin_client::TableListRequest tables{Connect(), 0, 10};
    EXPECT_TRUE(co_await use_case_->TableList(core::Context(), tables));
    EXPECT_THAT(co_await kept(), ::testing::Not(::testing::HasSubstr("DISCARD ALL")));

    const std::vector<wire::types::FieldValue> query{{"sql", "select k from lock_keys", std::nullopt}};
    const wire::plugin_client::GetColumnsRequest columns{Connect(), query};
    EXPECT_TRUE(co_await use_case_->GetColumns(core::Context(), columns));
    EXPECT_EQ(co_await kept(), "DISCARD ALL | locks 0;");
    EXPECT_EQ(cache_->Counts().opened, 1u);
  });
}

// The statements of one operation that take turns on a connection each start
// on a reset session, whichever connection they happen to get.
TEST_F(ConnectionReuseTest, TheNextStatementOfTheSameOperationStartsOnAResetSession) {
  RunStopping([&]() -> asio::awaitable<void> {
    auto pool = co_await service_->Connect(core::Context(), *Connect());
    EXPECT_TRUE(pool);
    if (!pool) co_return;
    auto made = co_await values::QueryInt64(**pool, core::Context(), "select count(*) from (select make_temp()) t");
    EXPECT_EQ(made.value_or(-1), 1);
    auto left = co_await values::QueryInt64(**pool, core::Context(),
                                            "select count(*) from pg_class where relname = 'leftover_temp' and "
                                            "relnamespace = pg_my_temp_schema()");
    EXPECT_EQ(left.value_or(-1), 0);
    (void)service_->CloseConnect(*pool);
    EXPECT_EQ(cache_->Counts().opened, 1u);
  });
}

// Kept connections handed to an operation that needed fewer go back kept,
// also when their reset's answer has not been read yet (rounds back to back).
TEST_F(ConnectionReuseTest, KeptConnectionsAnOperationLeftUnusedStayKept) {
  RunStopping([&]() -> asio::awaitable<void> {
    for (int round = 0; round < 10; ++round) {
      auto pool = co_await service_->ConnectFor(core::Context(), *Connect(), 2);
      EXPECT_TRUE(pool);
      if (!pool) co_return;
      {
        // The first round holds both at once; the others use only one.
        std::vector<pooling::Rows> open;
        for (int i = 0; i < (round == 0 ? 2 : 1); ++i) {
          auto rows = co_await (*pool)->Query(core::Context(), "select 1");
          EXPECT_TRUE(rows);
          if (rows) open.push_back(std::move(*rows));
        }
        for (auto& rows : open) {
          while ((co_await rows.Next(core::Context())).value_or(false)) {
          }
        }
      }
      (void)service_->CloseConnect(*pool);
      EXPECT_EQ(cache_->Counts().idle, 2u) << "round " << round;
    }
    EXPECT_EQ(cache_->Counts().opened, 2u);
    EXPECT_EQ((co_await Backends()).size(), 2u);
  });
}

TEST_F(ConnectionReuseTest, AnotherPasswordForTheSameLoginNeverSharesAConnection) {
  RunStopping([&]() -> asio::awaitable<void> {
    auto kept = co_await One("select current_user::text", Login("first pass"));
    EXPECT_EQ(Text(kept), "dbpg_reuse_login");
    const auto idle = cache_->Counts().idle;
    EXPECT_GT(idle, 0u);
    auto wrong = co_await One("select current_user::text", Login("guessed"));
    EXPECT_FALSE(wrong);
    if (!wrong) {
      const auto* se = wire::server_errors::AsServiceError(wrong.error());
      EXPECT_TRUE(se && se->HttpCode == 400 && se->Message == "connect failed") << wrong.error().What();
    }
    EXPECT_EQ(cache_->Counts().reused, 0u);
    EXPECT_EQ(cache_->Counts().idle, idle);
  });
}

// A check proves that the fields log in now: a kept connection of the old
// password proves nothing. A check that succeeds leaves the kept ones alone;
// one the server refuses closes them, as any refused login does.
TEST_F(ConnectionReuseTest, CheckConnectionLogsInAnewAndARefusalClosesTheKeptConnections) {
  RunStopping([&]() -> asio::awaitable<void> {
    auto kept = co_await One("select current_user::text", Login("first pass"));
    EXPECT_TRUE(kept) << Text(kept);
    const auto before = cache_->Counts();
    const wire::plugin_client::ConnectRequest first{Login("first pass")}, second{Login("second pass")};
    EXPECT_TRUE(co_await use_case_->CheckConnection(core::Context(), first));
    EXPECT_EQ(cache_->Counts().opened, before.opened + 1);
    EXPECT_EQ(cache_->Counts().reused, before.reused);
    EXPECT_EQ(cache_->Counts().idle, before.idle);

    testing::Exec({"alter role dbpg_reuse_login password 'second pass'"});
    auto old = co_await use_case_->CheckConnection(core::Context(), first);
    EXPECT_FALSE(old);
    if (!old) {
      const auto* se = wire::server_errors::AsServiceError(old.error());
      EXPECT_TRUE(se && se->HttpCode == 400 && se->Message == "connect failed") << old.error().What();
    }
    EXPECT_GT(before.idle, 0u);
    EXPECT_EQ(cache_->Counts().idle, 0u);
    EXPECT_FALSE(co_await One("select current_user::text", Login("first pass")));
    auto now = co_await use_case_->CheckConnection(core::Context(), second);
    EXPECT_TRUE(now) << now.error().What();
    testing::Exec({"alter role dbpg_reuse_login password 'first pass'"});
  });
}

// Kept connections whose server process ended are replaced without the caller
// noticing: found dead before use, or failing at the reset in front of the
// statement (then sent again on a new connection).
TEST_F(ConnectionReuseTest, KeptConnectionsEndedByTheServerAreReplaced) {
  RunStopping([&]() -> asio::awaitable<void> {
    for (const bool wait : {true, false, false, false}) {
      auto before = co_await One("select pg_backend_pid()::text");
      EXPECT_TRUE(before) << Text(before);
      const auto ended = co_await Backends();
      co_await Terminate(wait);
      auto after = co_await One("select pg_backend_pid()::text");
      EXPECT_TRUE(after) << "wait " << wait << ": " << after.error().What();
      EXPECT_FALSE(after && ended.contains(*after));
    }
  });
}

// A kept connection that looks alive but is lost once its statement went
// out, whether the server never got it (dropped on the way) or ran it and its
// answer was lost: nothing tells the two apart, so the statement is never
// sent again and the request fails with the connection error.
TEST_F(ConnectionReuseTest, AStatementThatWentOutIsNeverSentAgain) {
  testing::Exec({"create table sent_once (i int)"}, db_->Name());
  struct Case {
    const char* fault;
    void (testing::FaultProxy::*apply)();
    const char* runs;
  };
  const Case cases[] = {
      {"dropped on the way", &testing::FaultProxy::DropOnNextSend, "0"},
      {"run, its answer lost", &testing::FaultProxy::CutAfterNextSend, "1"},
  };
  for (const auto& c : cases) {
    Limit({});
    testing::FaultProxy proxy(std::stoi(testing::Env("DBPG_TEST_PG_PORT")));
    auto fields = *Connect();
    testing::SetField(fields, "port", proxy.Port());
    testing::Exec({"truncate sent_once"}, db_->Name());
    RunStopping([&]() -> asio::awaitable<void> {
      EXPECT_EQ(co_await Whole(fields, "select 'kept'"), "kept");
      EXPECT_EQ(cache_->Counts().idle, 1u);
      co_await testing::Sleep(200ms);  // the reset sent as it came back has passed the proxy
      (proxy.*c.apply)();
      const auto answer = co_await Whole(fields, "insert into sent_once values (1) returning i::text");
      EXPECT_THAT(answer, ::testing::StartsWith("connection lost: ")) << c.fault;
      auto runs = co_await One("select count(*)::text from sent_once");
      EXPECT_EQ(Text(runs), c.runs) << c.fault;
      // The next request is served, on a new connection.
      EXPECT_EQ(co_await Whole(fields, "select 'again'"), "again") << c.fault;
    });
  }
}

// A server that refuses the reset: the statement queued behind it never runs
// on the session the previous statement left (its settings, temporary
// tables, locks), but on a new connection.
TEST_F(ConnectionReuseTest, NoStatementRunsBehindARefusedReset) {
  testing::FaultProxy proxy(std::stoi(testing::Env("DBPG_TEST_PG_PORT")));
  auto fields = *Connect();
  testing::SetField(fields, "port", proxy.Port());
  RunStopping([&]() -> asio::awaitable<void> {
    auto pool = co_await service_->Connect(core::Context(), fields);
    EXPECT_TRUE(pool);
    if (!pool) co_return;
    co_await testing::Sleep(200ms);  // the reset after the pool's first login has passed the proxy
    proxy.Rewrite("DISCARD ALL", "DISCARD BAD");
    EXPECT_EQ(co_await Whole(**pool, "select set_config('dbpg.leftover', 'dirty', false)"), "dirty");
    // Its connection came back with the reset sent; the next statement goes out behind it.
    EXPECT_EQ(co_await Whole(**pool, "select coalesce(current_setting('dbpg.leftover', true), 'clean')"), "clean");
    (void)service_->CloseConnect(*pool);
  });
}

// A server that refuses the reset (a compatible product without DISCARD ALL):
// no request fails for it, each statement runs once, and connections of those
// fields are no longer kept.
TEST_F(ConnectionReuseTest, AServerThatRefusesTheResetGetsNewConnectionsAndNoFailure) {
  testing::FaultProxy proxy(std::stoi(testing::Env("DBPG_TEST_PG_PORT")));
  proxy.Rewrite("DISCARD ALL", "DISCARD BAD");
  testing::Exec({"create sequence refused_runs"}, db_->Name());
  auto fields = *Connect();
  testing::SetField(fields, "port", proxy.Port());
  RunStopping([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      auto r = co_await One("select nextval('refused_runs')::text", fields);
      EXPECT_TRUE(r) << "request " << i << ": " << Text(r);
    }
    auto runs = co_await One("select last_value::text from refused_runs");
    EXPECT_EQ(Text(runs), "6");  // page and count, three times, each once
    for (int i = 0; i < 40 && proxy.ForwardedOpen() > 0; ++i) co_await testing::Sleep(50ms);
    EXPECT_EQ(proxy.ForwardedOpen(), 0);
  });
}

TEST_F(ConnectionReuseTest, IdleConnectionsCloseAfterTheIdleTimeout) {
  Limit({.idle_timeout = 1s});
  RunStopping([&]() -> asio::awaitable<void> {
    auto r = co_await One("select 'x'");
    EXPECT_TRUE(r) << Text(r);
    EXPECT_FALSE((co_await Backends()).empty());
    co_await testing::Sleep(2s);
    EXPECT_EQ(co_await Backends(), std::set<std::string>{});
    EXPECT_EQ(cache_->Counts().idle, 0u);
    // Reuse goes on afterwards.
    r = co_await One("select 'x'");
    EXPECT_GT(cache_->Counts().idle, 0u);
  });
}

// A pool whose operation ran no statement (its ping found kept connections)
// still gives them back under the idle timer.
TEST_F(ConnectionReuseTest, ConnectionsBackFromAPoolThatRanNothingStillCloseWhenIdle) {
  Limit({.idle_timeout = 1s});
  RunStopping([&]() -> asio::awaitable<void> {
    auto r = co_await One(kBothAtOnce);
    EXPECT_TRUE(r) << Text(r);
    auto pool = co_await service_->Connect(core::Context(), *Connect());
    EXPECT_TRUE(pool);
    if (!pool) co_return;
    co_await testing::Sleep(1500ms);  // the timer closed the other one and found nothing more to watch
    (void)service_->CloseConnect(*pool);
    EXPECT_EQ(cache_->Counts().idle, 1u);
    co_await testing::Sleep(2500ms);
    EXPECT_EQ(co_await Backends(), std::set<std::string>{});
    EXPECT_EQ(cache_->Counts().idle, 0u);
  });
}

// Each limit bounds what get-rows (two connections at once) leaves behind;
// under a limit of one its page and count take turns on one connection.
TEST_F(ConnectionReuseTest, LimitsBoundWhatIsKept) {
  struct Case {
    pooling::ReuseLimits limits;
    std::size_t idle;
  };
  const Case cases[] = {
      {{.max_opened_per_key = 1}, 1}, {{.max_idle_per_key = 1}, 1}, {{.max_idle_per_key = 0}, 0},
      {{.idle_timeout = 0s}, 0},      {{.max_idle_total = 1}, 1},   {{.max_opened_per_key = 0}, 2},  // no limit
  };
  for (const auto& c : cases) {
    Limit(c.limits);
    RunStopping([&]() -> asio::awaitable<void> {
      for (int i = 0; i < 3; ++i) {
        auto r = co_await One(kBothAtOnce);
        EXPECT_TRUE(r) << Text(r);
      }
      EXPECT_EQ(cache_->Counts().idle, c.idle);
      EXPECT_EQ((co_await Backends()).size(), c.idle);
    });
  }
}

// A count read before its statement's end has arrived still gives its
// connection back to be reused.
TEST_F(ConnectionReuseTest, ACountWhoseEndArrivesLateKeepsItsConnection) {
  RunStopping([&]() -> asio::awaitable<void> {
    auto pool = co_await service_->Connect(core::Context(), *Connect());
    EXPECT_TRUE(pool);
    if (!pool) co_return;
    auto n = co_await values::QueryInt64(**pool, core::Context(), "select 7 union all select 8 where late_end()");
    EXPECT_EQ(n.value_or(-1), 7);
    (void)service_->CloseConnect(*pool);
    EXPECT_EQ(cache_->Counts().idle, 1u);
    EXPECT_EQ((co_await Backends()).size(), 1u);
  });
}

// Past the process-wide cap the oldest idle connections are closed, whatever their key.
TEST_F(ConnectionReuseTest, TheOldestIdleConnectionsGoFirstPastTheCap) {
  Limit({.max_idle_total = 2});
  RunStopping([&]() -> asio::awaitable<void> {
    auto mine = co_await One(kBothAtOnce);
    EXPECT_EQ((co_await Backends()).size(), 2u);
    auto theirs = co_await One(kBothAtOnce, Login("first pass"));
    EXPECT_TRUE(mine && theirs);
    EXPECT_EQ((co_await Backends(testing::Env("DBPG_TEST_PG_USER"))).size(), 0u);
    EXPECT_EQ((co_await Backends("dbpg_reuse_login")).size(), 2u);
  });
}

}  // namespace
}  // namespace dbpg::postgres::driver
