/*
 * Runs the discovery service against a FakeRegistry and checks the life of a registration: POST to
 * register, GET to confirm, PUT heartbeats at an interval, a new registration when the registry
 * has forgotten the module, and DELETE at the end. Service() wires up the real HTTP and discovery
 * clients, while the registry's queued statuses script the failures. Heartbeats go on after
 * Register has returned and stop when its context is cancelled or Deregister is called, so a test
 * has to keep its coroutine alive while it waits for them. Most waiting is done by polling the
 * registry's request counts with an upper limit.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "fake_registry.hpp"
#include "remote/discovery_service/service.hpp"
#include "remote/module_client.hpp"
#include "remote_test_support.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::remotetest {
namespace {

// Heartbeats address the module by name, whereas a deregistration uses the numeric id. Count and
// Calls match by prefix, so the method is what tells the requests apart.
constexpr const char* kHeartbeatPath = "/api/module/v1/discovery/database-postgres";

class DiscoveryServiceTest : public ::testing::Test {
 protected:
  FakeRegistry registry;
  // Kept apart from logger so that the HTTP request lines can be checked separately from the lines
  // of the client and the service.
  std::shared_ptr<CaptureLogger> transport_log = std::make_shared<CaptureLogger>();
  std::shared_ptr<CaptureLogger> logger = std::make_shared<CaptureLogger>();
  // Service() hands its Sleep() to the backoff, which lets tests compare the delays as numbers of
  // seconds.
  RecordedWaits waits;

  // The module's own client set-up, logging into transport_log.
  std::shared_ptr<remote::discovery_service::Interface> Service(const std::string& registry_url,
                                                                std::chrono::milliseconds interval = 20ms) {
    remote::LoggerConfig log;
    log.Logger = transport_log;
    log.Formatter = remote::formatter;
    // Leaves heartbeats answered with 200 out of the transport log; a failed one is still logged.
    log.SkipPaths.OKStatus = remote::HeartbeatPaths();
    auto http = remote::NewHTTPClientService({remote::WithLogger(log)});
    auto client = remote::discovery_client::NewClient(
        http, {remote::discovery_client::ClientWithLogger(logger)},
        {"", "http://127.0.0.1:6050", "database-postgres", "Database-postgres", "plugin_sql", registry_url, "1.0.0"});
    remote::discovery_service::Settings s;
    // The default of 20 ms yields several beats within a short test.
    s.heartbeat_interval = interval;
    s.logger = logger;
    s.backoff_options = {remote::tools::BackoffWithSleep(waits.Sleep())};
    return remote::discovery_service::NewService(client, s);
  }

  struct Outcome {
    core::Result<std::uint64_t> id;
  };

  // Registers and keeps the heartbeats running until `until` holds (and, with
  // `registered`, Register has returned) or a generous limit passed; then ends
  // the registration context.
  Outcome RegisterAndRun(remote::discovery_service::Interface& svc, std::function<bool()> until, bool registered = true,
                         std::string address = {}) {
    // The lambda is a temporary, so it captures nothing and takes all it needs as parameters:
    // those are kept in the coroutine frame, while captures would go away with the lambda. The
    // service stays a reference because the caller's object outlives RunCo.
    return RunCo([](remote::discovery_service::Interface& s, std::string address, std::function<bool()> done,
                    bool wait_registered) -> asio::awaitable<Outcome> {
      core::Context ctx = core::Context::Background().WithCancel();
      // Shared because the detached watcher and this coroutine both use it and either may finish
      // first.
      auto returned = std::make_shared<std::atomic<bool>>(false);
      auto watch = [ctx, done, returned, wait_registered]() -> asio::awaitable<void> {
        // Polls for at most 4000 x 5 ms, about 20 s. When the limit is reached the context is
        // cancelled all the same, so a stuck test fails in its assertions instead of hanging.
        for (int i = 0; i < 4000 && !(done() && (returned->load() || !wait_registered)); ++i) co_await Pause(5ms);
        ctx.Cancel();
      };
      // Has to start before Register is awaited: with the registry down, Register returns only
      // after the watcher cancels the context. Passing the lambda itself lets co_spawn keep its
      // captures alive.
      asio::co_spawn(co_await asio::this_coro::executor, std::move(watch), asio::detached);
      remote::discovery_service::RegisterParams params;
      params.Address = address;
      auto id = co_await s.Register(ctx, params);
      returned->store(true);
      co_return Outcome{std::move(id)};
    }(svc, address.empty() ? registry.Url() : address, std::move(until), registered));
  }
};

TEST_F(DiscoveryServiceTest, RegistersThenConfirmsThenBeatsAtTheInterval) {
  auto svc = Service(registry.Url());
  auto out = RegisterAndRun(*svc, [&] { return registry.Count("PUT", kHeartbeatPath) >= 3; });
  ASSERT_TRUE(out.id);
  EXPECT_EQ(*out.id, 42u);
  const auto all = registry.Server().Requests();
  // One POST, one GET and three PUTs make five. There may be more, as another beat can arrive
  // before the cancellation takes effect.
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[1].method, "GET");
  EXPECT_EQ(all[1].path, "/api/v1/discovery/database-postgres");
  EXPECT_EQ(all[2].method, "PUT");
  EXPECT_EQ(all[2].path, kHeartbeatPath);
  // Successful heartbeats leave no line anywhere (the client's debug line of the registration aside).
  for (const auto& l : logger->Lines()) EXPECT_EQ(l.level, observability::Level::Debug) << l.message;
  for (const auto& l : transport_log->Lines()) EXPECT_EQ(l.message.find(kHeartbeatPath), std::string::npos);
}

TEST_F(DiscoveryServiceTest, UnconfirmedRegistrationIsRepeatedOnOneCurve) {
  // The first two confirmations fail and the third falls back to the default 200. That makes three
  // POSTs with two waits in between.
  registry.QueueLookupStatuses({404, 404});
  // An hour's interval keeps heartbeats from coming due during the test.
  auto svc = Service(registry.Url(), 1h);
  auto out = RegisterAndRun(*svc, [] { return true; });  // ends once registered
  ASSERT_TRUE(out.id);
  EXPECT_EQ(registry.Count("POST", FakeRegistry::kModulePath), 3u);
  EXPECT_EQ(waits.Waits(), (std::vector<int>{1, 1}));
}

TEST_F(DiscoveryServiceTest, RegistryDownRetriesAlongTheTableUntilTheContextEnds) {
  const std::string down = "http://127.0.0.1:" + std::to_string(ClosedPort());
  auto svc = Service(down);
  // Register cannot return while the registry is down, so registered is false and the watcher
  // looks at the waits alone.
  auto out = RegisterAndRun(
      *svc, [&] { return waits.Waits().size() >= 17; }, false, down);
  ASSERT_FALSE(out.id);
  EXPECT_EQ(out.id.error().What(),
            "discovery_service service register BackoffRetry failed: tools sigmoidBackoff BackoffRetry Done failed: "
            "context canceled");
  const auto w = waits.Waits();
  ASSERT_GE(w.size(), 17u);
  const std::vector<int> want{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 5, 6, 8, 10};
  // The watcher polls, so more than 17 waits may have been recorded by the time it cancels. Only
  // the first 17 are compared.
  EXPECT_EQ(std::vector<int>(w.begin(), w.begin() + 17), want);
  const auto retrying = logger->Matching(observability::Level::Info, "Retrying in ");
  ASSERT_GE(retrying.size(), 17u);
  EXPECT_EQ(retrying[0], "Retrying in 1s\n");
  // Single attempts show up as Info lines; the error is logged once, when the context ends the
  // retries.
  EXPECT_EQ(logger->Matching(observability::Level::Error, "register BackoffRetry failed").size(), 1u);
}

TEST_F(DiscoveryServiceTest, ForgottenModuleRegistersOnceMore) {
  // The order is POST, GET, PUT (404), POST, GET, then good PUTs. The three PUTs awaited below
  // include the refused one.
  registry.QueueHeartbeatStatuses({404});
  auto svc = Service(registry.Url());
  auto out = RegisterAndRun(*svc, [&] { return registry.Count("PUT", kHeartbeatPath) >= 3; });
  ASSERT_TRUE(out.id);
  EXPECT_EQ(registry.Count("POST", FakeRegistry::kModulePath), 2u);
  EXPECT_EQ(registry.Count("GET", "/api/v1/discovery/database-postgres"), 2u);
  // A forgotten module is a handled case and leaves no warning, in contrast to a heartbeat
  // answered with 500.
  EXPECT_TRUE(logger->Matching(observability::Level::Warning, "").empty());
}

TEST_F(DiscoveryServiceTest, ShutdownDeletesTheIdOfTheLatestRegistration) {
  registry.QueueHeartbeatStatuses({404});
  auto svc = Service(registry.Url());
  auto deleted = RunCo([](remote::discovery_service::Interface& s, std::string address,
                          FakeRegistry& reg) -> asio::awaitable<std::uint64_t> {
    core::Context ctx = core::Context::Background().WithCancel();
    remote::discovery_service::RegisterParams params;
    params.Address = address;
    auto id = co_await s.Register(ctx, params);
    // The fake reads uuid while answering a POST, so the change has to come before the second
    // registration. The first has already returned 42.
    reg.uuid = 43;  // the registry forgets the module and knows it by a new id
    for (int i = 0; i < 2000 && reg.Count("POST", FakeRegistry::kModulePath) < 2; ++i) co_await Pause(5ms);
    // The first PUT got the 404. A second one shows that the new registration is complete and that
    // beats have resumed, so its id is known to the service.
    for (int i = 0; i < 2000 && reg.Count("PUT", kHeartbeatPath) < 2; ++i) co_await Pause(5ms);
    // Shutdown passes the id the first registration stored.
    (void)co_await s.Deregister(core::Context::Background(), address, id.value_or(0));
    ctx.Cancel();
    co_return id.value_or(0);
  }(*svc, registry.Url(), registry));
  // This is the id the test passed in, not the one deleted. The path below shows that the service
  // replaced it with 43.
  EXPECT_EQ(deleted, 42u);
  const auto bye = registry.Calls("DELETE", FakeRegistry::kModulePath);
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(bye[0].path, "/api/module/v1/discovery/43");
}

TEST_F(DiscoveryServiceTest, DeregistrationRefusedByTheRegistryIsLoggedAsAFailure) {
  registry.deregister_status = 500;
  auto svc = Service(registry.Url());
  EXPECT_FALSE(RunCo(svc->Deregister(core::Context::Background(), registry.Url(), 42)));
  EXPECT_EQ(
      logger->Matching(observability::Level::Error, "discovery_service service Deregister Deregister failed").size(),
      1u);
}

TEST_F(DiscoveryServiceTest, FailedHeartbeatIsOneWarning) {
  // One bad beat, after which the default 200 applies again.
  registry.QueueHeartbeatStatuses({500});
  auto svc = Service(registry.Url());
  auto out = RegisterAndRun(*svc, [&] { return registry.Count("PUT", kHeartbeatPath) >= 2; });
  ASSERT_TRUE(out.id);
  EXPECT_EQ(logger->Matching(observability::Level::Warning, ""),
            (std::vector<std::string>{"discovery_client client Register heartbeat failed: heartbeat failed"}));
  // A 500 does not lead to a new registration; a 404 does.
  EXPECT_EQ(registry.Count("POST", FakeRegistry::kModulePath), 1u);
  // The transport logs the failed heartbeat, not the good ones.
  int lines = 0;
  // The comparison adds 1 for each line that mentions the heartbeat path and 0 for the others.
  for (const auto& l : transport_log->Lines()) lines += l.message.find(kHeartbeatPath) != std::string::npos;
  EXPECT_EQ(lines, 1);
}

TEST_F(DiscoveryServiceTest, DeregisterStopsTheHeartbeat) {
  auto svc = Service(registry.Url());
  auto done = RunCo([](remote::discovery_service::Interface& s, std::string address,
                       FakeRegistry& reg) -> asio::awaitable<std::size_t> {
    core::Context ctx = core::Context::Background().WithCancel();
    remote::discovery_service::RegisterParams params;
    params.Address = address;
    auto id = co_await s.Register(ctx, params);
    for (int i = 0; i < 2000 && reg.Count("PUT", kHeartbeatPath) < 2; ++i) co_await Pause(5ms);
    const bool ok = co_await s.Deregister(core::Context::Background(), address, id.value_or(0));
    // Taken after Deregister has returned, so a beat sent before that is not held against it.
    const std::size_t beats = reg.Count("PUT", kHeartbeatPath);
    co_await Pause(100ms);  // five intervals: a live heartbeat would show
    const std::size_t later = reg.Count("PUT", kHeartbeatPath) - beats;
    ctx.Cancel();  // ends a heartbeat that Deregister failed to stop
    // 999 marks a failed Deregister, which would otherwise look like the expected zero beats.
    co_return ok ? later : 999;
  }(*svc, registry.Url(), registry));
  EXPECT_EQ(done, 0u);
  const auto bye = registry.Calls("DELETE", FakeRegistry::kModulePath);
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(bye[0].path, "/api/module/v1/discovery/42");
}

TEST_F(DiscoveryServiceTest, FailedDeregistrationIsLogged) {
  // Nothing was registered here: Deregister goes by the id it is given and still reports the
  // refused connection.
  auto svc = Service("http://127.0.0.1:" + std::to_string(ClosedPort()));
  EXPECT_FALSE(
      RunCo(svc->Deregister(core::Context::Background(), "http://127.0.0.1:" + std::to_string(ClosedPort()), 1)));
  EXPECT_EQ(
      logger->Matching(observability::Level::Error, "discovery_service service Deregister Deregister failed").size(),
      1u);
}

}  // namespace
}  // namespace dbpg::remotetest
