// A request reaches only what its own fields name: required fields are
// required, a host is a network host (unless the operator allows sockets),
// no address in the operator's denied networks is connected to, a
// check-connection waits its turn under the fields' connection limit (a
// refused one closes the kept connections: connection_reuse_pgtest.cpp), and
// kept connections stop serving once a proof of their fields gets no answer.

#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gmock/gmock.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "pg_env.hpp"
#include "postgres/driver/link/address_policy.hpp"
#include "postgres/driver/pooling/connection_cache.hpp"
#include "postgres/use_case/use_case.hpp"
#include "wire/server_errors/service_error.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::postgres::use_case {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::Answer;

class RequestReachTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HaveServer()) return;
    db_ = new testing::ScratchDatabase("dbpg_reach_" + std::to_string(::getpid()));
    testing::Exec({"drop role if exists dbpg_reach_two",
                   "create role dbpg_reach_two login password 'pw' connection limit 2",
                   "grant connect on database " + db_->Name() + " to dbpg_reach_two"});
    testing::Exec({"create table t (i int)", "insert into t values (1)", "grant select on t to public"}, db_->Name());
  }
  static void TearDownTestSuite() {
    if (db_ == nullptr) return;
    delete db_;  // ends the role's sessions too
    db_ = nullptr;
    testing::Exec({"drop role if exists dbpg_reach_two"});
  }
  void SetUp() override { DBPG_REQUIRE_SERVER(); }

  // The test login's fields, or those of `role` (password "pw").
  static postgres::service::Fields Fields(const std::string& role = "") {
    auto fields = testing::ConnectFields(db_->Name());
    if (!role.empty()) {
      testing::SetField(fields, "login", role);
      testing::SetField(fields, "password", "pw");
    }
    return fields;
  }

  void Use(driver::pooling::ReuseLimits limits, postgres::service::ConnectSettings settings = {},
           std::chrono::steady_clock::duration wait = postgres::service::kConnectWait) {
    cache_ = driver::pooling::ConnectionCache::New(limits);
    use_case_ = NewUseCase(
        postgres::service::NewPluginService(dbpg::testing::TestWorkers(), wait, cache_, std::move(settings)));
  }

  asio::awaitable<core::Result<wire::plugin_client::GetRowsResponse>> GetRows(postgres::service::Fields fields) {
    const wire::plugin_client::GetRowsRequest req{
        std::move(fields),
        std::vector<wire::types::FieldValue>{{"sql", "select i from t", std::nullopt}},
        0,
        0,
        "",
        {}};
    co_return co_await use_case_->GetRows(core::Context(), req);
  }
  asio::awaitable<core::Result<wire::plugin_client::GetColumnsResponse>> GetColumns(postgres::service::Fields fields) {
    const wire::plugin_client::GetColumnsRequest req{
        std::move(fields), std::vector<wire::types::FieldValue>{{"sql", "select i from t", std::nullopt}}};
    co_return co_await use_case_->GetColumns(core::Context(), req);
  }
  asio::awaitable<core::Result<void>> Check(postgres::service::Fields fields) {
    const wire::plugin_client::ConnectRequest req{std::move(fields)};
    co_return co_await use_case_->CheckConnection(core::Context(), req);
  }

  static testing::ScratchDatabase* db_;
  std::shared_ptr<driver::pooling::ConnectionCache> cache_;
  std::shared_ptr<useCase> use_case_;
};
testing::ScratchDatabase* RequestReachTest::db_ = nullptr;

// Missing or blank fields and socket hosts are refused before anything
// connects: a socket host naming the sandbox's own socket would otherwise
// reach it. With sockets allowed, that host does reach the server.
TEST_F(RequestReachTest, FieldsAndSocketHostsAreRefusedBeforeConnecting) {
  const std::string hba = testing::Env("DBPG_TEST_PG_HBA");
  const std::string socket_dir = hba.empty() ? "/tmp" : std::filesystem::path(hba).parent_path().string();
  auto with = [](std::string name, std::optional<std::string> value) {
    postgres::service::Fields out;
    for (const auto& f : Fields()) {
      if (f.Name != name) out.push_back(f);
    }
    if (value) out.push_back({name, *value, std::nullopt});
    return out;
  };
  struct Case {
    const char* what;
    postgres::service::Fields fields;
    bool allow_sockets;
    std::string answer;  // prefix
  };
  const std::string refused = "400 validation error {connect_fields.";
  const Case cases[] = {
      {"no password", with("password", std::nullopt), false, refused + "password:required,} | "},
      {"empty password", with("password", ""), false, refused + "password:required,} | "},
      {"no login", with("login", std::nullopt), false, refused + "login:required,} | "},
      {"no database", with("database", std::nullopt), false, refused + "database:required,} | "},
      {"empty host", with("host", ""), false, refused + "host:required,} | "},
      {"empty host with sockets allowed", with("host", ""), true, refused + "host:required,} | "},
      {"/tmp", with("host", "/tmp"), false, refused + "host:network_host,} | "},
      {"the server's socket", with("host", socket_dir), false, refused + "host:network_host,} | "},
      {"a socket in a host list", with("host", "127.0.0.1," + socket_dir), false, refused + "host:network_host,} | "},
      {"an abstract socket", with("host", "@dbpg"), false, refused + "host:network_host,} | "},
      // libpq's own words for a connection through the socket.
      {"the server's socket, allowed", with("host", socket_dir), true,
       "400 connect failed | connection to server on socket \"" + socket_dir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Use({}, {.allow_unix_sockets = c.allow_sockets});
    testing::RunStopping([&]() -> asio::awaitable<void> {
      const std::string check = Answer(co_await Check(c.fields));
      EXPECT_THAT(check, StartsWith(c.answer));
      EXPECT_EQ(Answer(co_await GetRows(c.fields)), check);
    });
    EXPECT_EQ(cache_->Counts().opened, 0u);
  }
}

// Every address a host gives is checked just before connecting: a literal
// one, each one a name resolves to, each entry of a host list.
TEST_F(RequestReachTest, DeniedNetworksAreNeverConnectedTo) {
  struct Case {
    const char* denied;
    const char* host;
    const char* answer;  // "ok" or what the source error holds
  };
  const Case cases[] = {
      {"127.0.0.0/8", "127.0.0.1", "address 127.0.0.1 of host \"127.0.0.1\" is not allowed"},
      {"127.0.0.0/8", "localhost", "address 127.0.0.1 of host \"localhost\" is not allowed"},
      {"127.0.0.0/8", "::ffff:127.0.0.1", "address ::ffff:127.0.0.1 of host \"::ffff:127.0.0.1\" is not allowed"},
      {"127.0.0.0/8", "192.0.2.1,127.0.0.1", "address 127.0.0.1 of host \"127.0.0.1\" is not allowed"},
      {"127.0.0.0/8, ::1/128", "::1", "address ::1 of host \"::1\" is not allowed"},
      {"10.0.0.0/8, 169.254.0.0/16", "127.0.0.1", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.denied) + " " + c.host);
    auto denied = driver::link::AddressPolicy::Parse(c.denied);
    ASSERT_TRUE(denied);
    Use({}, {.denied = std::make_shared<const driver::link::AddressPolicy>(std::move(*denied))});
    auto fields = Fields();
    testing::SetField(fields, "host", c.host);
    testing::RunStopping([&]() -> asio::awaitable<void> {
      const std::string check = Answer(co_await Check(fields));
      const std::string rows = Answer(co_await GetRows(fields));
      for (const auto& answer : {check, rows}) {
        if (std::string_view(c.answer) == "ok") {
          EXPECT_EQ(answer, "ok");
        } else {
          EXPECT_THAT(answer, StartsWith("400 connect failed | "));
          EXPECT_THAT(answer, HasSubstr(c.answer));
        }
      }
    });
  }
}

// A hundred checks at once under a limit of two, against a role the server
// allows two sessions: each waits its turn, none is refused for lack of slots.
TEST_F(RequestReachTest, CheckConnectionsWaitTheirTurnUnderTheLimit) {
  Use({.max_opened_per_key = 2});
  testing::RunStopping([&]() -> asio::awaitable<void> {
    auto observer = co_await postgres::service::NewPluginService(dbpg::testing::TestWorkers())
                        ->Connect(core::Context(), testing::ConnectFields());
    EXPECT_TRUE(observer);
    if (!observer) co_return;
    auto ex = co_await asio::this_coro::executor;
    int running = 100, most = 0;
    std::vector<std::string> failures;
    for (int i = 0; i < 100; ++i) {
      auto one = [&]() -> asio::awaitable<void> {
        if (auto r = co_await Check(Fields("dbpg_reach_two")); !r) failures.push_back(Answer(r));
        --running;
      };
      asio::co_spawn(ex, one, asio::detached);
    }
    while (running > 0) {
      auto n = co_await testing::QueryOne(**observer, core::Context(),
                                          "select count(*) from pg_stat_activity where usename = 'dbpg_reach_two'");
      most = std::max(most, n ? std::stoi(*n) : -1);
      co_await testing::Sleep(5ms);
    }
    (*observer)->Close();
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_LE(most, 2);
  });
}

// A relay that stops taking new connections while the open ones go on: the
// re-proof of the fields gets no answer, and from then on no request is
// served by a kept connection, within twice the interval and the connect bound.
TEST_F(RequestReachTest, KeptConnectionsStopServingOnceAProofGetsNoAnswer) {
  constexpr auto kInterval = 2s;
  constexpr auto kConnectBound = 3s;
  constexpr int kRelayClients = 4;
  testing::FaultProxy relay(std::stoi(testing::Env("DBPG_TEST_PG_PORT")));
  auto fields = Fields();
  testing::SetField(fields, "port", relay.Port());
  Use({.reauth_interval = kInterval}, {}, kConnectBound);
  testing::RunCo(
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // One kept connection per client.
        int running = kRelayClients;
        for (int client = 0; client < kRelayClients; ++client) {
          auto warm = [&]() -> asio::awaitable<void> {
            EXPECT_EQ(Answer(co_await GetColumns(fields)), "ok");
            --running;
          };
          asio::co_spawn(ex, warm, asio::detached);
        }
        while (running > 0) co_await testing::Sleep(10ms);
        relay.FreezeAccepts();
        const auto frozen = std::chrono::steady_clock::now();
        const auto until = frozen + 2 * kInterval + kConnectBound + 3s;
        std::optional<std::chrono::steady_clock::time_point> last_served;
        int served = 0;
        running = kRelayClients;
        for (int client = 0; client < kRelayClients; ++client) {
          auto one = [&]() -> asio::awaitable<void> {
            while (std::chrono::steady_clock::now() < until) {
              auto r = co_await GetColumns(fields);
              if (r) {
                last_served = std::chrono::steady_clock::now();
                ++served;
              }
              co_await testing::Sleep(50ms);
            }
            --running;
          };
          asio::co_spawn(ex, one, asio::detached);
        }
        while (running > 0) co_await testing::Sleep(50ms);
        EXPECT_GT(served, 0);  // the kept connections served until the proof failed
        EXPECT_TRUE(last_served);
        if (last_served) {
          EXPECT_LE(*last_served - frozen, 2 * kInterval + kConnectBound);
        }
      },
      std::chrono::seconds(90), testing::AfterDone::kStop);
}

}  // namespace
}  // namespace dbpg::postgres::use_case
