
#include <unistd.h>

#include <array>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "pg_env.hpp"
#include "postgres/driver/link/server_error.hpp"
#include "postgres/driver/pooling/rows.hpp"
#include "postgres/service/plugin_service.hpp"
#include "wire/server_errors/service_error.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::postgres::service {
namespace {

using testing::BackendGone;
using testing::ConnectFields;
using testing::QueryOne;
using testing::RunCo;
using testing::SetField;

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { DBPG_REQUIRE_SERVER(); }
  std::shared_ptr<Interface> service_ = NewPluginService(dbpg::testing::TestWorkers());
};

TEST_F(ConnectTest, OpensAPoolThatRunsStatementsAndCloses) {
  RunCo([&]() -> asio::awaitable<void> {
    core::Context ctx;
    auto pool = co_await service_->Connect(ctx, ConnectFields());
    EXPECT_TRUE(pool) << pool.error().What();
    if (!pool) co_return;
    auto one = co_await QueryOne(**pool, ctx, "select 1");
    EXPECT_EQ(one ? *one : one.error().What(), "1");
    EXPECT_TRUE(service_->CloseConnect(*pool));
    EXPECT_FALSE(co_await (*pool)->Query(ctx, "select 1"));  // closed for good
    EXPECT_TRUE(service_->CloseConnect(nullptr));
  });
}

TEST_F(ConnectTest, EscapedLoginAndPasswordAndIpv6HostReachTheServer) {
  // Reserved characters in login and password survive the URL; blanks would
  // become "+" and are therefore left out here.
  const std::string role = "dbpg_a:b@/%\u00e9_" + std::to_string(::getpid());
  const std::string password = "p:a@ss/w%rd#?&=\u00e9";
  testing::Exec({"create role \"" + role + "\" login password '" + password + "'",
                 "grant connect on database " + testing::Env("DBPG_TEST_PG_DB") + " to \"" + role + "\""});
  RunCo([&]() -> asio::awaitable<void> {
    auto fields = ConnectFields();
    SetField(fields, "login", " " + role + " ");
    SetField(fields, "password", password);
    SetField(fields, "host", " ::1 ");
    EXPECT_NE(service_->GetDSN(fields).value().find("@[::1]:"), std::string::npos);
    core::Context ctx;
    auto pool = co_await service_->Connect(ctx, fields);
    EXPECT_TRUE(pool) << pool.error().What();
    if (!pool) co_return;
    auto who = co_await QueryOne(**pool, ctx, "select current_user || ' ' || host(inet_server_addr())");
    EXPECT_EQ(who.value_or("?"), role + " ::1");
    service_->CloseConnect(*pool);
  });
  testing::Exec({"revoke connect on database " + testing::Env("DBPG_TEST_PG_DB") + " from \"" + role + "\"",
                 "drop role \"" + role + "\""});
}

TEST_F(ConnectTest, WrongPasswordIsConnectFailedWithTheServersReason) {
  RunCo([&]() -> asio::awaitable<void> {
    auto fields = ConnectFields();
    SetField(fields, "password", "not-the-password-42");
    auto pool = co_await service_->Connect(core::Context(), fields);
    EXPECT_FALSE(pool);
    if (pool) co_return;
    const auto& err = pool.error();
    EXPECT_EQ(err.What().rfind("connection_service connService Connect Open failed: ", 0), 0u) << err.What();
    const auto* se = wire::server_errors::AsServiceError(err);
    EXPECT_NE(se, nullptr);
    if (se == nullptr) co_return;
    EXPECT_EQ(se->Type, "bad request");
    EXPECT_EQ(se->Title, "Bad request");
    EXPECT_EQ(se->Message, "connect failed");
    EXPECT_EQ(se->HttpCode, 400);
    EXPECT_NE(se->SourceError.What().find("password authentication failed"), std::string::npos)
        << se->SourceError.What();
    EXPECT_EQ(err.What().find("not-the-password-42"), std::string::npos);
  });
}

TEST_F(ConnectTest, NonNumericPortIsConnectFailedWithThePasswordMasked) {
  RunCo([&]() -> asio::awaitable<void> {
    auto fields = ConnectFields();
    SetField(fields, "port", "abc");
    auto pool = co_await service_->Connect(core::Context(), fields);
    EXPECT_FALSE(pool);
    if (pool) co_return;
    const auto* se = wire::server_errors::AsServiceError(pool.error());
    EXPECT_TRUE(se != nullptr && se->Message == "connect failed") << pool.error().What();
    std::string text = pool.error().What();
    EXPECT_NE(text.find("cannot parse `postgres://" + testing::Env("DBPG_TEST_PG_USER") + ":xxxxx@"), std::string::npos)
        << text;
    EXPECT_EQ(text.find(testing::Env("DBPG_TEST_PG_PASSWORD")), std::string::npos) << text;
  });
}

TEST_F(ConnectTest, ServerThatNeverAnswersHitsTheWaitBound) {
  testing::SilentListener silent;
  auto service = NewPluginService(dbpg::testing::TestWorkers(), 1s);
  RunCo([&]() -> asio::awaitable<void> {
    auto fields = ConnectFields();
    SetField(fields, "port", silent.Port());
    auto pool = co_await service->Connect(core::Context(), fields);
    EXPECT_FALSE(pool);
    if (pool) co_return;
    EXPECT_EQ(pool.error().What(), "bad credentials or connect timeout");
    EXPECT_EQ(wire::server_errors::AsServiceError(pool.error()), nullptr);
  });
}

TEST_F(ConnectTest, CallersContextEndingFirstGivesItsOwnError) {
  testing::SilentListener silent;
  RunCo([&]() -> asio::awaitable<void> {
    auto fields = ConnectFields();
    SetField(fields, "port", silent.Port());
    auto ctx = core::Context().WithTimeout(co_await asio::this_coro::executor, 300ms);
    auto pool = co_await service_->Connect(ctx, fields);
    EXPECT_FALSE(pool);
    if (!pool) {
      EXPECT_EQ(pool.error(), core::DeadlineExceeded());
    }
  });
}

TEST_F(ConnectTest, TwoStatementsAtOnceUseTwoConnections) {
  RunCo([&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    core::Context ctx;
    auto pool = co_await service_->Connect(ctx, ConnectFields());
    EXPECT_TRUE(pool);
    if (!pool) co_return;
    auto& p = **pool;
    auto [a, b] = co_await (QueryOne(p, ctx, "select pg_backend_pid() from pg_sleep(0.2)") &&
                            QueryOne(p, ctx, "select pg_backend_pid() from pg_sleep(0.2)"));
    EXPECT_TRUE(a && b);
    if (a && b) {
      EXPECT_NE(*a, *b);
    }
    // Afterwards both are idle and one of them is reused.
    auto c = co_await QueryOne(p, ctx, "select pg_backend_pid()");
    EXPECT_TRUE(c && (*c == *a || *c == *b));
    service_->CloseConnect(*pool);
  });
}

TEST_F(ConnectTest, CancelledStatementStopsOnTheServerAndItsConnectionCloses) {
  RunCo([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto pool = co_await service_->Connect(core::Context(), ConnectFields());
    auto observer = co_await service_->Connect(core::Context(), ConnectFields());
    EXPECT_TRUE(pool && observer);
    if (!pool || !observer) co_return;
    auto pid = co_await QueryOne(**pool, core::Context(), "select pg_backend_pid()");
    EXPECT_TRUE(pid);

    auto ctx = core::Context().WithCancel();
    auto cancel_later = [ctx]() -> asio::awaitable<void> {
      co_await testing::Sleep(1s);
      ctx.Cancel();
    };
    asio::co_spawn(ex, cancel_later, asio::detached);
    auto rows = co_await (*pool)->Query(ctx, "select pg_sleep(30)");
    EXPECT_FALSE(rows);
    if (!rows) {
      EXPECT_EQ(rows.error(), core::Canceled());
    }

    EXPECT_TRUE(co_await BackendGone(**observer, *pid));
    auto sleeping = co_await QueryOne(**observer, core::Context(),
                                      "select count(*) from pg_stat_activity where query = 'select pg_sleep(30)'");
    EXPECT_EQ(sleeping.value_or("?"), "0");
    // The pool stays usable with a new connection.
    auto again = co_await QueryOne(**pool, core::Context(), "select pg_backend_pid()");
    EXPECT_TRUE(again && *again != *pid);
    service_->CloseConnect(*pool);
    service_->CloseConnect(*observer);
  });
}

TEST_F(ConnectTest, RowsClosedEarlyStopTheStatement) {
  RunCo([&]() -> asio::awaitable<void> {
    core::Context ctx;
    auto pool = co_await service_->Connect(ctx, ConnectFields());
    auto observer = co_await service_->Connect(ctx, ConnectFields());
    EXPECT_TRUE(pool && observer);
    if (!pool || !observer) co_return;
    auto pid = co_await QueryOne(**pool, ctx, "select pg_backend_pid()");
    EXPECT_TRUE(pid);
    {
      // A slow result: wide rows (the server sends each at once) trickle out while the statement runs.
      auto rows =
          co_await (*pool)->Query(ctx, "select repeat('x', 10000), pg_sleep(0.05) from generate_series(1, 2000)");
      EXPECT_TRUE(rows);
      if (rows) {
        EXPECT_TRUE((co_await rows->Next(ctx)).value_or(false));
      }
    }
    EXPECT_TRUE(co_await BackendGone(**observer, *pid));
    service_->CloseConnect(*pool);
    service_->CloseConnect(*observer);
  });
}

TEST_F(ConnectTest, RowsStreamAndReportErrors) {
  RunCo([&]() -> asio::awaitable<void> {
    core::Context ctx;
    auto pool = co_await service_->Connect(ctx, ConnectFields());
    EXPECT_TRUE(pool);
    if (!pool) co_return;
    auto& p = **pool;

    auto rows = co_await p.Query(ctx, "select i, 'x' || i as s from generate_series(1, 100000) i");
    EXPECT_TRUE(rows);
    if (!rows) co_return;
    EXPECT_EQ(rows->Columns().size(), 2u);
    EXPECT_EQ(rows->Columns()[1].name, "s");
    EXPECT_EQ(rows->Columns()[1].type_name, "TEXT");
    long count = 0, sum = 0;
    while (true) {
      auto next = co_await rows->Next(ctx);
      EXPECT_TRUE(next);
      if (!next || !*next) break;
      ++count;
      sum += std::stol(std::string(*rows->Value(0)));
    }
    EXPECT_EQ(count, 100000);
    EXPECT_EQ(sum, 100000L * 100001 / 2);

    // An error after some rows.
    auto failing = co_await p.Query(ctx, "select 1 / (5 - i) from generate_series(1, 10) i");
    EXPECT_TRUE(failing);
    if (!failing) co_return;
    int seen = 0;
    core::Result<bool> next;
    while (true) {
      next = co_await failing->Next(ctx);
      if (!next || !*next) break;
      ++seen;
    }
    EXPECT_EQ(seen, 4);
    EXPECT_FALSE(next);
    if (!next) {
      const auto* pg = postgres::driver::link::AsServerError(next.error());
      EXPECT_TRUE(pg != nullptr && pg->Code == "22012") << next.error().What();
    }

    // A statement the server rejects, with the server's text form.
    auto bad = co_await p.Query(ctx, "selec 1");
    EXPECT_FALSE(bad);
    if (!bad) {
      const auto* pg = postgres::driver::link::AsServerError(bad.error());
      EXPECT_TRUE(pg != nullptr && pg->Code == "42601" && pg->Severity == "ERROR");
      EXPECT_EQ(bad.error().What(), "ERROR: syntax error at or near \"selec\" (SQLSTATE 42601)");
    }

    // Parameters are sent apart from the text; NULL among them.
    postgres::driver::session::Params values = {"41", std::nullopt};
    auto params = co_await p.Query(ctx, "select $1::bigint + 1, $2::text is null", values);
    EXPECT_TRUE(params);
    if (!params) co_return;
    if ((co_await params->Next(ctx)).value_or(false)) {
      EXPECT_EQ(params->Value(0), "42");
      EXPECT_EQ(params->Value(1), "t");
    }

    // A statement larger than the socket buffers, sent in several writes.
    auto big = co_await QueryOne(p, ctx, "select length('" + std::string(8 << 20, 'x') + "')");
    EXPECT_EQ(big.value_or("?"), std::to_string(8 << 20));

    // A NUL byte would cut the statement short: it is refused, the connection stays usable.
    auto nul = co_await p.Query(ctx, std::string("select 1\0; select 2", 19));
    EXPECT_FALSE(nul);
    if (!nul) {
      EXPECT_EQ(nul.error().What(), "statement contains a NUL byte");
    }

    // A statement with no result columns, and an empty one.
    const std::array<std::string, 2> statements = {"set local work_mem = '8MB'", ""};
    for (const auto& sql : statements) {
      auto none = co_await p.Query(ctx, sql);
      EXPECT_TRUE(none) << sql;
      if (none) {
        EXPECT_TRUE(none->Columns().empty());
        EXPECT_FALSE((co_await none->Next(ctx)).value_or(true));
      }
    }
    service_->CloseConnect(*pool);
  });
}

}  // namespace
}  // namespace dbpg::postgres::service
