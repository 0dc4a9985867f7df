// Connection set-up on the event loop, cancels that cannot hold each other
// back, session settings and connection fields that reach the server exactly.

#include <cstdio>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "pg_env.hpp"
#include "postgres/driver/link/cancel_request.hpp"
#include "postgres/driver/link/session_setup.hpp"
#include "support/thread_count.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::postgres::service {
namespace {

using testing::BackendGone;
using testing::ConnectFields;
using testing::QueryOne;
using testing::RunCo;
using testing::SetField;

class ConnectSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { DBPG_REQUIRE_SERVER(); }
  std::shared_ptr<Interface> service_ = NewPluginService(dbpg::testing::TestWorkers());
};

// Twenty attempts on a host that never answers run beside healthy connects:
// none holds a thread, the healthy ones are not held up, each silent one ends
// at the wait's bound.
TEST_F(ConnectSetupTest, SilentHostsHoldNoThreadAndDelayNoOtherConnect) {
  testing::SilentListener silent;
  auto service = NewPluginService(dbpg::testing::TestWorkers(), 3s);
  const int threads_before = testing::ThreadCount();
  RunCo([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto silent_fields = ConnectFields();
    SetField(silent_fields, "port", silent.Port());
    int timed_out = 0;
    auto attempt = [&]() -> asio::awaitable<void> {
      auto pool = co_await service->Connect(core::Context(), silent_fields);
      if (!pool && pool.error().What() == "bad credentials or connect timeout") ++timed_out;
    };
    for (int i = 0; i < 20; ++i) asio::co_spawn(ex, attempt, asio::detached);
    co_await testing::Sleep(200ms);
    EXPECT_LE(testing::ThreadCount(), threads_before + 1) << "silent attempts hold threads";
    for (int i = 0; i < 5; ++i) {
      auto pool = co_await service->Connect(core::Context(), ConnectFields());
      EXPECT_TRUE(pool) << pool.error().What();
    }
    // Served while every silent attempt still waits for its 3 s.
    EXPECT_EQ(timed_out, 0) << "healthy connects waited for the silent ones";
    co_await testing::Sleep(4s);
    EXPECT_EQ(timed_out, 20);
  });
}

// Cancels sent to a frozen server never return; they must not keep the cancels
// of statements on a healthy server from being delivered, and waiting for the
// cancels at shutdown ends at their bound.
TEST_F(ConnectSetupTest, CancelsStuckOnAFrozenServerHoldNoOtherCancelBack) {
  testing::FreezableProxy proxy(std::stoi(testing::Env("DBPG_TEST_PG_PORT")));
  const std::string frozen_sql = "select pg_sleep(60) /* frozen */";
  RunCo([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto observer = co_await service_->Connect(core::Context(), ConnectFields());
    EXPECT_TRUE(observer);
    if (!observer) co_return;
    auto run_until_cancelled = [](std::shared_ptr<Interface> service, Fields fields, std::string sql,
                                  core::Context ctx) -> asio::awaitable<void> {
      auto pool = co_await service->Connect(core::Context(), fields);
      if (!pool) co_return;
      (void)co_await testing::QueryOne(**pool, ctx, sql);
    };
    auto via_proxy = ConnectFields();
    SetField(via_proxy, "port", proxy.Port());
    auto frozen_ctx = core::Context().WithCancel();
    for (int i = 0; i < 10; ++i) {
      asio::co_spawn(ex, run_until_cancelled(service_, via_proxy, frozen_sql, frozen_ctx), asio::detached);
    }
    co_await testing::Sleep(1s);
    proxy.Freeze();
    frozen_ctx.Cancel();  // ten cancels now hang on the frozen server
    co_await testing::Sleep(200ms);

    auto healthy_ctx = core::Context().WithCancel();
    for (int i = 0; i < 5; ++i) {
      asio::co_spawn(ex,
                     run_until_cancelled(service_, ConnectFields(), "select pg_sleep(60) /* healthy */", healthy_ctx),
                     asio::detached);
    }
    co_await testing::Sleep(1s);
    healthy_ctx.Cancel();
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
      co_await testing::Sleep(100ms);
      auto n = co_await QueryOne(**observer, core::Context(),
                                 "select count(*) from pg_stat_activity where query like '%/* healthy */'");
      gone = n.value_or("?") == "0";
    }
    EXPECT_TRUE(gone) << "statements on the healthy server were not cancelled";

    const auto start = std::chrono::steady_clock::now();
    dbpg::testing::TestWorkers().cancels->Finish();  // blocks: the stuck cancels are given up at their bound
    EXPECT_LT(std::chrono::steady_clock::now() - start, postgres::driver::link::kCancelBound + 2s);
    (void)co_await QueryOne(**observer, core::Context(),
                            "select count(pg_terminate_backend(pid)) from pg_stat_activity where query like "
                            "'%/* frozen */' and pid <> pg_backend_pid()");
  });
}

// Statements cut short at shutdown are cancelled on the server before the
// process may end.
TEST_F(ConnectSetupTest, FinishCancelsDeliversTheCancelsOfAbandonedStatements) {
  RunCo([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto observer = co_await service_->Connect(core::Context(), ConnectFields());
    EXPECT_TRUE(observer);
    if (!observer) co_return;
    auto ctx = core::Context().WithCancel();
    auto run = [](std::shared_ptr<Interface> service, core::Context c) -> asio::awaitable<void> {
      auto pool = co_await service->Connect(core::Context(), ConnectFields());
      if (pool) (void)co_await testing::QueryOne(**pool, c, "select pg_sleep(60) /* shutdown */");
    };
    for (int i = 0; i < 20; ++i) asio::co_spawn(ex, run(service_, ctx), asio::detached);
    co_await testing::Sleep(1500ms);
    ctx.Cancel();
    co_await testing::Sleep(200ms);  // the statements see their end and send their cancels
    dbpg::testing::TestWorkers().cancels->Finish();
    // Delivered: each backend stops as soon as it takes the signal.
    std::string running = "?";
    for (int i = 0; i < 20 && running != "0"; ++i) {
      auto n = co_await QueryOne(**observer, core::Context(),
                                 "select count(*) from pg_stat_activity where query like '%/* shutdown */' and state = "
                                 "'active' and pid <> pg_backend_pid()");
      running = n.value_or("?");
      if (running != "0") co_await testing::Sleep(100ms);
    }
    EXPECT_EQ(running, "0");
  });
}

// Whatever the database's own settings, the session reads in the service's
// formats and time zone, also inside arrays; a failing first statement does
// not take the settings away.
TEST_F(ConnectSetupTest, SessionSettingsOverrideTheDatabasesOwn) {
  testing::ScratchDatabase tokyo("dbpg_tz_tokyo_" + std::to_string(::getpid()));
  testing::ScratchDatabase lima("dbpg_tz_lima_" + std::to_string(::getpid()));
  testing::Exec({"alter database " + tokyo.Name() + " set timezone = 'Asia/Tokyo'",
                 "alter database " + tokyo.Name() + " set datestyle = 'SQL, DMY'",
                 "alter database " + lima.Name() + " set timezone = 'America/Lima'",
                 "alter database " + lima.Name() + " set intervalstyle = 'iso_8601'",
                 "alter database " + lima.Name() + " set extra_float_digits = 0"});
  const std::string sql =
      "select array[timestamptz '2020-06-01 12:00:00+00']::text || ' ' || "
      "(timestamptz '2020-06-01 12:00:00+00')::text || ' ' || interval '1 day 2 hours' || ' ' || "
      "(1 / 3::float8) || ' ' || current_setting('TimeZone')";
  std::vector<std::string> texts;
  RunCo([&]() -> asio::awaitable<void> {
    for (const auto& db : {tokyo.Name(), lima.Name()}) {
      auto pool = co_await service_->Connect(core::Context(), ConnectFields(db));
      EXPECT_TRUE(pool) << pool.error().What();
      if (!pool) co_return;
      // A fresh connection (the ping's one is taken first) whose first
      // statement fails keeps the settings; it is the next one lent.
      auto ping_conn = co_await (*pool)->Acquire(core::Context());
      auto fresh = co_await (*pool)->Acquire(core::Context());
      EXPECT_TRUE(ping_conn && fresh);
      if (!ping_conn || !fresh) co_return;
      ping_conn->Reset();
      fresh->Reset();
      EXPECT_FALSE(co_await QueryOne(**pool, core::Context(), "select 1 / 0"));
      auto text = co_await QueryOne(**pool, core::Context(), sql);
      EXPECT_TRUE(text) << text.error().What();
      texts.push_back(text.value_or(""));
      service_->CloseConnect(*pool);
    }
  });
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_NE(texts[0].find(" 1 day 02:00:00 0.3333333333333333 " + postgres::driver::link::ProcessTimeZone()),
            std::string::npos)
      << texts[0];
}

// A role whose name and password hold blanks and URL-reserved characters logs
// in with its fields as typed, and the DSN built from the same fields works
// with psql.
TEST_F(ConnectSetupTest, ReservedCharactersInLoginAndPasswordReachTheServer) {
  const std::string role = "dbpg a+b%c:d@e/f " + std::to_string(::getpid());
  const std::string password = "pw with blanks+%20:@/?#'x";
  std::string quoted_password;
  for (char c : password) quoted_password += c == '\'' ? std::string("''") : std::string(1, c);
  testing::Exec({"create role \"" + role + "\" login password '" + quoted_password + "'"});
  auto fields = ConnectFields();
  SetField(fields, "login", role);
  SetField(fields, "password", password);
  RunCo([&]() -> asio::awaitable<void> {
    auto pool = co_await service_->Connect(core::Context(), fields);
    EXPECT_TRUE(pool) << pool.error().What();
    if (!pool) co_return;
    EXPECT_EQ((co_await QueryOne(**pool, core::Context(), "select current_user")).value_or("?"), role);
    service_->CloseConnect(*pool);
  });
  const std::string dsn = service_->GetDSN(fields).value();
  EXPECT_EQ(dsn.find('+'), std::string::npos) << dsn;
  // The DSN holds no quote (it is escaped), so single quotes keep it whole for the shell.
  ASSERT_EQ(dsn.find('\''), std::string::npos);
  std::string out;
  if (FILE* p =
          ::popen(("PGCONNECT_TIMEOUT=10 psql -X -A -t -c 'select current_user' '" + dsn + "' 2>&1").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  EXPECT_EQ(out, role + "\n");
  testing::Exec({"drop role \"" + role + "\""});
}

}  // namespace
}  // namespace dbpg::postgres::service
