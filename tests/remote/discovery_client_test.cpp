/*
 * Drives the discovery client over real loopback HTTP against a FakeRegistry and checks both ends
 * of a call: the request the registry recorded, and the result, error or log line the client
 * produced. Each test gets a fresh fixture, so recorded requests, logs and configured statuses do
 * not carry over. A test sets the registry's status fields first, then runs the client coroutine
 * through RunCo, then reads what was recorded. Several tests make more than one call on the same
 * fixture, so their request and log counts cover the whole test body up to that point.
 */
#include <gtest/gtest.h>

#include <set>

#include <boost/json/parse.hpp>

#include "fake_registry.hpp"
#include "remote/discovery_client/client.hpp"
#include "remote_test_support.hpp"

namespace asio = boost::asio;

namespace dbpg::remotetest {
namespace {

using remote::discovery_client::Interface;

// The values fill Config by position, so their order must follow the fields there. The tests find
// them again on the wire: the 6050 address as back_url, then name, display_name, type and, last,
// version.
remote::discovery_client::Config ModuleConfig(const std::string& registry) {
  return {"", "http://127.0.0.1:6050", "database-postgres", "Database-postgres", "plugin_sql", registry, "1.2.3"};
}

class DiscoveryClientTest : public ::testing::Test {
 protected:
  FakeRegistry registry;
  std::shared_ptr<CaptureLogger> logger = std::make_shared<CaptureLogger>();
  // Members are initialised in declaration order and NewFor reads logger, so registry and logger
  // must stay declared above this line.
  std::shared_ptr<Interface> client = NewFor(registry.Url());

  std::shared_ptr<Interface> NewFor(const std::string& address) {
    return remote::discovery_client::NewClient(
        remote::NewHTTPClientService(), {remote::discovery_client::ClientWithLogger(logger)}, ModuleConfig(address));
  }
  // A connection to this address is refused, which gives a test a transport failure instead of an
  // HTTP status.
  static std::string Unreachable() { return "http://127.0.0.1:" + std::to_string(ClosedPort()); }
};

TEST_F(DiscoveryClientTest, RegisterSendsExactlyTheRequestKeys) {
  auto r = RunCo(client->Register(core::Context::Background(), registry.Url(), std::nullopt));
  EXPECT_TRUE(r.ok);
  // The number is FakeRegistry's default uuid, which its POST answer carries as {"uuid":42}.
  EXPECT_EQ(r.id, 42u);
  const auto calls = registry.Calls("POST", FakeRegistry::kModulePath);
  // Asserted, not merely expected, because calls[0] is read next.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Header("Content-Type"), "application/json");
  const auto body = boost::json::parse(calls[0].body).as_object();
  std::set<std::string> keys;
  for (const auto& kv : body) keys.insert(std::string(kv.key()));
  // Comparing whole sets catches an extra key as well as a missing one: with nullopt passed,
  // role_model has to be absent rather than null.
  EXPECT_EQ(keys, (std::set<std::string>{"front_url", "back_url", "version", "name", "display_name", "type"}));
  EXPECT_EQ(body.at("back_url"), "http://127.0.0.1:6050");
  EXPECT_EQ(body.at("name"), "database-postgres");
  EXPECT_EQ(body.at("display_name"), "Database-postgres");
  EXPECT_EQ(body.at("type"), "plugin_sql");
  EXPECT_EQ(body.at("version"), "1.2.3");
}

TEST_F(DiscoveryClientTest, RegisterWithRoleModelSendsIt) {
  remote::discovery_client::RoleModel rm;
  rm.ModuleAccess = true;
  ASSERT_TRUE(RunCo(client->Register(core::Context::Background(), registry.Url(), rm)).ok);
  // Taking element [0] relies on the assertion above, which ends the test if the registration did
  // not succeed.
  const auto body = boost::json::parse(registry.Calls("POST", FakeRegistry::kModulePath)[0].body).as_object();
  EXPECT_EQ(body.at("role_model").at("module_access"), true);
}

TEST_F(DiscoveryClientTest, RegisterIsOkOnlyOn200) {
  // 201 belongs to the success class too, yet Register accepts 200 alone.
  registry.register_status = 201;
  EXPECT_FALSE(RunCo(client->Register(core::Context::Background(), registry.Url(), std::nullopt)).ok);

  auto down = RunCo(client->Register(core::Context::Background(), Unreachable(), std::nullopt));
  EXPECT_FALSE(down.ok);
  // A failed call leaves the id at 0.
  EXPECT_EQ(down.id, 0u);
  // The log covers both failed calls, so a count of one shows that the 201 answer added no such
  // error line.
  EXPECT_EQ(
      logger->Matching(observability::Level::Error, "tools discovery_client client Register Post failed: ").size(), 1u);
}

TEST_F(DiscoveryClientTest, DeregisterSucceedsOnlyOnASuccessStatus) {
  EXPECT_TRUE(RunCo(client->Deregister(core::Context::Background(), registry.Url(), 42)));
  const auto calls = registry.Calls("DELETE", FakeRegistry::kModulePath);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/api/module/v1/discovery/42");
  // Unlike Register, Deregister also takes 204 as success.
  registry.deregister_status = 204;
  EXPECT_TRUE(RunCo(client->Deregister(core::Context::Background(), registry.Url(), 42)));

  // The entry is still listed: that is no success.
  registry.deregister_status = 500;
  EXPECT_FALSE(RunCo(client->Deregister(core::Context::Background(), registry.Url(), 42)));
  // An answer with a bad status is logged as a warning, while the refused connection below is
  // logged as an error. at(0) throws if there is no warning, which fails the test.
  EXPECT_EQ(logger->Matching(observability::Level::Warning, "").at(0),
            "tools discovery_client client Deregister failed: discovery-client Goodbye - unexpected response status: "
            "500 Internal Server Error");

  EXPECT_FALSE(RunCo(client->Deregister(core::Context::Background(), Unreachable(), 42)));
  EXPECT_EQ(
      logger->Matching(observability::Level::Error, "tools discovery_client client Deregister Delete failed: ").size(),
      1u);
}

TEST_F(DiscoveryClientTest, DiscoveryLooksUpByName) {
  registry.SetServiceUrl("http://storage:1");
  auto found = RunCo(client->Discovery(core::Context::Background(), "file-storage"));
  ASSERT_TRUE(found) << found.error().What();
  EXPECT_EQ(found->BackURL, "http://storage:1");
  EXPECT_EQ(registry.Calls("GET", FakeRegistry::kLookupPath).at(0).path, "/api/v1/discovery/file-storage");

  // The fake sends the same well-formed entry with any status, so the client has to judge by the
  // status and not by whether the body decodes.
  registry.lookup_status = 404;
  auto missing = RunCo(client->Discovery(core::Context::Background(), "file-storage"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(),
            "tools discovery_client Discovery failed: unexpected response status: 404 Not Found");
}

TEST_F(DiscoveryClientTest, DiscoveryWithoutNameSendsNothing) {
  auto r = RunCo(client->Discovery(core::Context::Background(), ""));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(remote::discovery_client::ErrEmptyServiceName()));
  // Looks at the server's complete record, not just at look-ups: the empty name must be turned
  // down before any request goes out.
  EXPECT_TRUE(registry.Server().Requests().empty());
}

TEST_F(DiscoveryClientTest, DiscoveryListSendsOnlyGivenParametersSorted) {
  struct Case {
    remote::discovery_client::RequestList req;
    std::string query;
  };
  remote::discovery_client::RequestList full;
  full.Offset = 10;
  full.Limit = 5;
  full.OrderBy = "name";
  full.OrderDirection = "asc";
  full.Type = {"plugin_sql", "plugin_file"};
  // A flag set to false must still be sent; it differs from a flag that was not given, as in the
  // types case.
  full.HasFrontUrl = false;
  remote::discovery_client::RequestList types;
  types.Type = {"a", "b"};
  // Keys come out in alphabetical order, but repeated values of one key keep the order given:
  // plugin_sql stays ahead of plugin_file.
  const std::vector<Case> cases{
      {{}, ""},
      {types, "type=a&type=b"},
      {full,
       "has_front_url=false&limit=5&offset=10&order_by=name&order_direction=asc&type=plugin_sql&type=plugin_file"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(RunCo(client->DiscoveryList(core::Context::Background(), c.req)));
    // back() is the request just made, since the calls run one after another.
    EXPECT_EQ(registry.Server().Requests().back().query, c.query);
  }
}

TEST_F(DiscoveryClientTest, HeartbeatTellsForgottenFromFailed) {
  // 400 and 404 both mean that the registry does not know the module, and a caller can react by
  // registering again. 500 is a plain failure.
  const std::vector<std::pair<int, const core::Error*>> cases{
      {200, nullptr},
      {400, &remote::discovery_client::ErrServiceNotRegistered()},
      {404, &remote::discovery_client::ErrServiceNotRegistered()},
      {500, &remote::discovery_client::ErrHeartbeatFailed()},
  };
  for (const auto& [status, want] : cases) {
    registry.heartbeat_status = status;
    auto r = RunCo(client->Heartbeat(core::Context::Background()));
    if (want == nullptr) {
      EXPECT_TRUE(r) << status;
    } else {
      ASSERT_FALSE(r) << status;
      EXPECT_TRUE(r.error().Is(*want)) << status;
    }
  }
  const auto beats = registry.Calls("PUT", FakeRegistry::kModulePath);
  // Four cases and four requests: Heartbeat does not retry by itself.
  ASSERT_EQ(beats.size(), 4u);
  EXPECT_EQ(beats[0].path, "/api/module/v1/discovery/database-postgres");
}

TEST_F(DiscoveryClientTest, HealthCheckIsTrueOnlyOn200) {
  EXPECT_TRUE(RunCo(client->HealthCheckMe(core::Context::Background())));
  // HealthCheckMe looks up the module's own configured name.
  EXPECT_EQ(registry.Calls("GET", FakeRegistry::kLookupPath).at(0).path, "/api/v1/discovery/database-postgres");
  registry.lookup_status = 404;
  EXPECT_FALSE(RunCo(client->HealthCheck(core::Context::Background(), "x")));
  // This second client shares the fixture's logger, so the count below spans both failed checks
  // and shows that just one of them writes the warning.
  EXPECT_FALSE(RunCo(NewFor(Unreachable())->HealthCheck(core::Context::Background(), "x")));
  EXPECT_EQ(logger->Matching(observability::Level::Warning, "HealthCheck(x) failed during request discovery: ").size(),
            1u);
}

TEST_F(DiscoveryClientTest, GeneralMetricsAreTheRawBody) {
  auto r = RunCo(client->GetGeneralMetrics(core::Context::Background()));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "metric_total 1\n");
}

TEST_F(DiscoveryClientTest, MalformedAddressStopsTheCall) {
  // The space makes the host invalid. This comes out as an exception through RunCo, not as a
  // result with ok set to false.
  EXPECT_THROW(RunCo(client->Register(core::Context::Background(), "http://bad host", std::nullopt)),
               std::invalid_argument);
}

}  // namespace
}  // namespace dbpg::remotetest
