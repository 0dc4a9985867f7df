// Kept connections obey the database: a revoked login stops serving within
// the re-proof interval under steady traffic, connections age out, at most the
// fields' limit of connections is open at once (a request waits its turn, and
// one that waits too long gets 503), and a failure that meets a connection
// reads the same on every route, whichever of a request's connections met it.

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <boost/asio/detached.hpp>

#include "pg_env.hpp"
#include "postgres/driver/pooling/connection_cache.hpp"
#include "postgres/use_case/use_case.hpp"
#include "wire/server_errors/service_error.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::postgres::driver::pooling {
namespace {

using wire::server_errors::AsServiceError;

using testing::RunStopping;

using testing::Answer;

// A process stopped with SIGSTOP for the life of the object.
class StoppedProcess {
 public:
  explicit StoppedProcess(int pid) : pid_(pid), stopped_(::kill(pid, SIGSTOP) == 0) {}
  ~StoppedProcess() {
    if (stopped_) ::kill(pid_, SIGCONT);
  }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  [[nodiscard]] bool Stopped() const { return stopped_; }

 private:
  int pid_;
  bool stopped_;
};

class ConnectionLimitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HaveServer()) return;
    db_ = new testing::ScratchDatabase("dbpg_limits_" + std::to_string(::getpid()));
    std::vector<std::string> roles;
    for (const char* role : kRoles) {
      roles.push_back(std::string("drop role if exists ") + role);
      roles.push_back(std::string("create role ") + role + " login password 'pw'");
      roles.push_back(std::string("grant connect on database ") + db_->Name() + " to " + role);
    }
    testing::Exec(roles);
    testing::Exec({"create table t (i int)", "insert into t values (1), (2)", "grant select on t to public"},
                  db_->Name());
  }
  static void TearDownTestSuite() {
    if (db_ == nullptr) return;
    delete db_;  // ends the sessions of the roles too
    db_ = nullptr;
    std::vector<std::string> drops;
    for (const char* role : kRoles) drops.push_back(std::string("drop role if exists ") + role);
    testing::Exec(drops);
  }
  void SetUp() override { DBPG_REQUIRE_SERVER(); }

  static constexpr const char* kRoles[] = {"dbpg_lim_pw",  "dbpg_lim_nologin", "dbpg_lim_hba",    "dbpg_lim_busy",
                                           "dbpg_lim_few", "dbpg_lim_zero",    "dbpg_lim_second", "dbpg_lim_frozen"};

  static postgres::service::Fields As(const std::string& role, std::string password = "pw") {
    auto fields = testing::ConnectFields(db_->Name());
    testing::SetField(fields, "login", role);
    testing::SetField(fields, "password", std::move(password));
    return fields;
  }

  void Limit(ReuseLimits limits, std::chrono::steady_clock::duration wait = postgres::service::kConnectWait) {
    cache_ = ConnectionCache::New(limits);
    service_ = postgres::service::NewPluginService(dbpg::testing::TestWorkers(), wait, cache_);
    use_case_ = use_case::NewUseCase(service_);
  }

  asio::awaitable<core::Result<wire::plugin_client::GetRowsResponse>> GetRows(postgres::service::Fields fields,
                                                                              std::string sql = "select i from t") {
    wire::plugin_client::GetRowsRequest req{
        std::move(fields), std::vector<wire::types::FieldValue>{{"sql", std::move(sql), std::nullopt}}, 0, 0, "", {}};
    co_return co_await use_case_->GetRows(core::Context(), req);
  }

  // The sessions of `role` now.
  static asio::awaitable<int> Sessions(postgres::driver::pooling::Pool& observer, const std::string& role) {
    auto n = co_await testing::QueryOne(observer, core::Context(),
                                        "select count(*) from pg_stat_activity where usename = '" + role + "'");
    co_return n ? std::stoi(*n) : -1;
  }

  static asio::awaitable<postgres::service::PoolPtr> Observer() {
    auto pool = co_await postgres::service::NewPluginService(dbpg::testing::TestWorkers())
                    ->Connect(core::Context(), testing::ConnectFields());
    EXPECT_TRUE(pool);
    co_return pool ? *pool : nullptr;
  }

  static testing::ScratchDatabase* db_;
  std::shared_ptr<ConnectionCache> cache_;
  std::shared_ptr<postgres::service::Interface> service_;
  std::shared_ptr<use_case::useCase> use_case_;
};
testing::ScratchDatabase* ConnectionLimitsTest::db_ = nullptr;

// Puts a line of its own at the top of the sandbox's pg_hba.conf while it
// lives, and reloads the server's configuration both ways.
class HbaLine {
 public:
  explicit HbaLine(const std::string& line) : path_(testing::Env("DBPG_TEST_PG_HBA")) {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    original_ = text.str();
    Write(line + "\n" + original_);
  }
  ~HbaLine() { Write(original_); }
  HbaLine(const HbaLine&) = delete;
  HbaLine& operator=(const HbaLine&) = delete;

 private:
  void Write(const std::string& text) {
    std::ofstream(path_, std::ios::trunc) << text;
    testing::Exec({"select pg_reload_conf()"});
  }
  std::string path_;
  std::string original_;
};

// Each way of revoking a login stops the kept connections of the old fields
// within the interval, under traffic that never pauses.
TEST_F(ConnectionLimitsTest, RevokedLoginsStopWithinTheReauthInterval) {
  struct Case {
    const char* role;
    std::string revoke;  // empty: a pg_hba.conf line
    const char* refusal;
  };
  const Case cases[] = {
      {"dbpg_lim_pw", "alter role dbpg_lim_pw password 'rotated'", "password authentication failed"},
      {"dbpg_lim_nologin", "alter role dbpg_lim_nologin nologin", "not permitted to log in"},
      {"dbpg_lim_hba", "", "rejects connection"},
  };
  Limit({.reauth_interval = 1s});
  for (const auto& c : cases) {
    if (c.revoke.empty() && testing::Env("DBPG_TEST_PG_HBA").empty()) continue;
    std::unique_ptr<HbaLine> hba;
    RunStopping([&]() -> asio::awaitable<void> {
      for (int i = 0; i < 5; ++i) {
        auto r = co_await GetRows(As(c.role));
        EXPECT_EQ(Answer(r), "ok") << c.role;
        co_await testing::Sleep(100ms);
      }
      if (c.revoke.empty()) {
        hba = std::make_unique<HbaLine>(std::string("host all ") + c.role + " all reject");
      } else {
        testing::Exec({c.revoke});
      }
      const auto revoked = std::chrono::steady_clock::now();
      std::string answer = "ok";
      while (answer == "ok" && std::chrono::steady_clock::now() - revoked < 1s + 5s) {
        answer = Answer(co_await GetRows(As(c.role)));
        co_await testing::Sleep(100ms);
      }
      EXPECT_THAT(answer, ::testing::StartsWith("400 connect failed | ")) << c.role;
      EXPECT_THAT(answer, ::testing::HasSubstr(c.refusal)) << c.role;
      // And it stays refused: no kept connection serves the old fields.
      for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(Answer(co_await GetRows(As(c.role))), ::testing::StartsWith("400 connect failed")) << c.role;
      }
    });
    hba.reset();
  }
}

// 32 clients of get-rows (two connections each) under a limit of 2 on a role
// that the server allows 3: every request is served, never more than two
// sessions are open, and the server never refuses a login for lack of slots.
TEST_F(ConnectionLimitsTest, ThirtyTwoClientsShareTwoConnectionsWithoutDeadlock) {
  testing::Exec({"alter role dbpg_lim_busy connection limit 3"});
  Limit({.max_opened_per_key = 2});
  RunStopping([&]() -> asio::awaitable<void> {
    auto observer = co_await Observer();
    if (!observer) co_return;
    auto ex = co_await asio::this_coro::executor;
    int running = 32, most = 0;
    std::vector<std::string> failures;
    for (int client = 0; client < 32; ++client) {
      auto one = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          auto r = co_await GetRows(As("dbpg_lim_busy"), "select i from t, pg_sleep(0.005)");
          if (!r) failures.push_back(Answer(r));
        }
        --running;
      };
      asio::co_spawn(ex, one, asio::detached);
    }
    while (running > 0) {
      most = std::max(most, co_await Sessions(*observer, "dbpg_lim_busy"));
      co_await testing::Sleep(5ms);
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_LE(most, 2);
    EXPECT_GT(most, 0);
  });
}

// Past the wait, a request that found the limit taken gets 503.
TEST_F(ConnectionLimitsTest, ABurstPastTheWaitAnswers503) {
  Limit({.max_opened_per_key = 2}, 1s);
  RunStopping([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    bool held = false;
    auto holder = [&]() -> asio::awaitable<void> {
      auto r = co_await GetRows(As("dbpg_lim_few"), "select i from t, pg_sleep(2.5)");
      EXPECT_EQ(Answer(r), "ok");
      held = true;
    };
    asio::co_spawn(ex, holder, asio::detached);
    co_await testing::Sleep(300ms);
    auto late = co_await GetRows(As("dbpg_lim_few"));
    EXPECT_FALSE(late);
    if (!late) {
      const auto* se = AsServiceError(late.error());
      EXPECT_TRUE(se && se->HttpCode == 503 && se->Type == "service unavailable" &&
                  se->Message == "the database's connection limit for this service was reached")
          << late.error().What();
    }
    while (!held) co_await testing::Sleep(50ms);
    EXPECT_EQ(Answer(co_await GetRows(As("dbpg_lim_few"))), "ok");  // served again once free
  });
}

// Past the interval, the first request proves the fields with a new login;
// those that come while it is under way keep using the kept connections
// instead of each logging in (and pushing kept ones out) at the same moment.
TEST_F(ConnectionLimitsTest, ClientsPastTheReauthIntervalProveTheFieldsWithOneLogin) {
  Limit({.reauth_interval = 300ms});
  RunStopping([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto burst = [&]() -> asio::awaitable<void> {
      int running = 8;
      for (int client = 0; client < 8; ++client) {
        auto one = [&]() -> asio::awaitable<void> {
          EXPECT_EQ(Answer(co_await GetRows(testing::ConnectFields(db_->Name()), "select i from t, pg_sleep(0.05)")),
                    "ok");
          --running;
        };
        asio::co_spawn(ex, one, asio::detached);
      }
      while (running > 0) co_await testing::Sleep(5ms);
    };
    co_await burst();
    co_await testing::Sleep(400ms);
    const auto before = cache_->Counts().opened;
    co_await burst();
    EXPECT_EQ(cache_->Counts().opened - before, 1u);
  });
}

TEST_F(ConnectionLimitsTest, AConnectionPastItsLifetimeIsNotReused) {
  Limit({.max_lifetime = 1s});
  RunStopping([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Answer(co_await GetRows(As("dbpg_lim_few"))), "ok");
    const auto young = cache_->Counts();
    EXPECT_GT(young.reused, 0u);  // kept while young
    co_await testing::Sleep(1200ms);
    EXPECT_EQ(Answer(co_await GetRows(As("dbpg_lim_few"))), "ok");
    EXPECT_EQ(cache_->Counts().reused, young.reused);
    EXPECT_GT(cache_->Counts().opened, young.opened);
  });
}

// Limits far beyond any use (the largest the settings give) keep connections
// as asked: no overflow turns reuse off or ends a connection early.
TEST_F(ConnectionLimitsTest, LimitsFarBeyondAnyUseKeepConnections) {
  constexpr auto kDecade = std::chrono::hours(24 * 365 * 10);
  Limit({.idle_timeout = kDecade, .reauth_interval = kDecade, .max_lifetime = kDecade});
  RunStopping([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Answer(co_await GetRows(As("dbpg_lim_few"))), "ok");
    EXPECT_GT(cache_->Counts().reused, 0u);
    EXPECT_EQ(cache_->Counts().idle, cache_->Counts().opened);
  });
}

// A server process stopped dead (SIGSTOP) while it serves a table-list: once
// the client leaves, the statement is given up with its connection, and the
// next request of those fields gets the one connection the limit allows.
TEST_F(ConnectionLimitsTest, ATableListWhoseClientLeftGivesItsConnectionUp) {
  Limit({.max_opened_per_key = 1});
  RunStopping([&]() -> asio::awaitable<void> {
    EXPECT_EQ(Answer(co_await GetRows(As("dbpg_lim_frozen"))), "ok");  // its connection is kept
    auto observer = co_await Observer();
    if (!observer) co_return;
    auto pid = co_await testing::QueryOne(*observer, core::Context(),
                                          "select pid::text from pg_stat_activity where usename = 'dbpg_lim_frozen'");
    EXPECT_TRUE(pid);
    if (!pid) co_return;
    StoppedProcess frozen(std::stoi(*pid));
    if (!frozen.Stopped()) {
      ADD_FAILURE() << "cannot stop the server process " << *pid << " (not local, or not allowed)";
      co_return;
    }
    auto client = core::Context().WithCancel();
    bool ended = false;
    auto listing = [&]() -> asio::awaitable<void> {
      const wire::plugin_client::TableListRequest req{As("dbpg_lim_frozen"), 0, 10};
      auto r = co_await use_case_->TableList(client, req);
      EXPECT_FALSE(r);
      ended = true;
    };
    asio::co_spawn(co_await asio::this_coro::executor, listing, asio::detached);
    co_await testing::Sleep(300ms);
    client.Cancel();
    const auto left = std::chrono::steady_clock::now();
    EXPECT_EQ(Answer(co_await GetRows(As("dbpg_lim_frozen"))), "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - left, 5s);
    EXPECT_TRUE(ended);
  });
}

// Each connection-level cause answers alike on every route, and get-rows
// answers alike whether its first or its second connection met it.
TEST_F(ConnectionLimitsTest, AConnectionFailureReadsTheSameOnEveryRoute) {
  testing::Exec({"alter role dbpg_lim_zero connection limit 0"});
  auto missing_db = As("dbpg_lim_second");
  testing::SetField(missing_db, "database", "dbpg_no_such_database");
  auto unreachable = As("dbpg_lim_second");
  testing::SetField(unreachable, "port", "1");
  struct Case {
    const char* cause;
    postgres::service::Fields fields;
    const char* source;
  };
  const Case cases[] = {
      {"authentication", As("dbpg_lim_second", "wrong"), "password authentication failed"},
      {"no database", missing_db, "does not exist"},
      {"unreachable", unreachable, "Connection refused"},
      {"too many connections", As("dbpg_lim_zero"), "too many connections"},
  };
  Limit({});
  RunStopping([&]() -> asio::awaitable<void> {
    std::string wrong_password;
    for (const auto& c : cases) {
      auto fields = c.fields;
      const std::string rows = Answer(co_await GetRows(fields));
      EXPECT_THAT(rows, ::testing::StartsWith("400 connect failed | ")) << c.cause;
      EXPECT_THAT(rows, ::testing::HasSubstr(c.source)) << c.cause;
      if (wrong_password.empty()) wrong_password = rows;

      wire::types::Rule rule;
      rule.TableName = std::vector<std::string>{"public", "t"};
      rule.Column = std::vector<wire::types::RuleColumn>{{"i", "", ""}};
      const wire::plugin_client::GetAggregateRequest aggregate{fields, std::vector<wire::types::Rule>{rule}};
      EXPECT_EQ(Answer(co_await use_case_->Aggregate(core::Context(), aggregate)), rows) << c.cause;

      const std::vector<wire::types::FieldValue> query{{"sql", "select i from t", std::nullopt}};
      const wire::plugin_client::GetColumnsRequest columns{fields, query};
      EXPECT_EQ(Answer(co_await use_case_->GetColumns(core::Context(), columns)), rows) << c.cause;

      const wire::plugin_client::LoadDataRequest load{fields, query, std::nullopt, 0};
      auto channels = co_await use_case_->LoadData(core::Context(), load);
      auto bound = core::Context().WithTimeout(co_await asio::this_coro::executor, 20s);
      auto err = co_await channels.errors->Receive(bound);
      bound.Cancel();
      EXPECT_TRUE(err) << c.cause;
      if (err) {
        const auto* se = AsServiceError(*err);
        EXPECT_EQ(se ? Answer(*err) : err->What(), rows) << c.cause;
      }
    }

    // A kept first connection, then the login refused for the second one.
    const wire::plugin_client::GetColumnsRequest one{As("dbpg_lim_second"),
                                                     std::vector<wire::types::FieldValue>{{"sql", "select 1", {}}}};
    EXPECT_EQ(Answer(co_await use_case_->GetColumns(core::Context(), one)), "ok");
    EXPECT_EQ(cache_->Counts().idle, 1u);
    testing::Exec({"alter role dbpg_lim_second password 'changed'"});
    EXPECT_EQ(Answer(co_await GetRows(As("dbpg_lim_second"), "select i from t, pg_sleep(0.05)")), wrong_password);
  });
}

}  // namespace
}  // namespace dbpg::postgres::driver::pooling
