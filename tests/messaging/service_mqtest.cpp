// The real program against the sandbox broker and a fake registry: what
// reaches the broker after registration, a broker that is down at start, and
// a broker outage while requests run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mq_support.hpp"
#include "remote/fake_registry.hpp"
#include "remote/loopback_server_impl.hpp"
#include "support/http_client.hpp"
#include "support/service_process.hpp"

extern char** environ;

namespace dbpg::mqtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using remotetest::FakeRegistry;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSystemRoutingKey = "logstash.database-postgres.system";
// The HTTP server's hook is the last to finish.
constexpr const char* kLastShutdownLine = R"(for component: \"httpServer\" (order: 2))";

using Service = testing::ServiceProcess;
using testing::ReadText;

class ServiceMqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBPG_REQUIRE_BROKER();
    ASSERT_TRUE(fs::exists(testing::ServiceProgramPath()))
        << testing::ServiceProgramPath() << " is missing: build database-postgres first";
    char tmpl[] = "/tmp/dbpg-mqsvc-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    port_ = remotetest::ClosedPort();
    const auto mq = BrokerSettings();
    WriteConfig(mq.port);
    // The password comes from the environment, as operators pass secrets.
    env_ = {"KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_PASSWORD=" + mq.password};
    consumer_.Purge();
  }
  void WriteConfig(const std::string& mq_port) {
    const auto mq = BrokerSettings();
    std::ofstream(dir_ / "config.json") << fmt::format(
        R"({{"http":{{"host":"127.0.0.1","port":{0}}},"module":{{"back_url":"http://127.0.0.1:{0}"}},)"
        R"("discovery":{{"url":"{1}"}},"log":{{"path":"{2}","lvl":4}},)"
        R"("rabbit_mq":{{"host":"{3}","port":"{4}","user":"{5}"}}}})",
        port_, registry_.Url(), (dir_ / "service.log").string(), mq.host, mq_port, mq.user);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<Service> Start() {
    auto s = std::make_unique<Service>(dir_ / "config.json", dir_ / "output.log", env_);
    EXPECT_TRUE(s->Started());
    return s;
  }
  std::string Log() const { return ReadText(dir_ / "service.log"); }
  bool WaitForLog(const std::string& text, std::chrono::seconds limit = 60s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // One GET on a fresh connection; its status.
  int Get(const std::string& target) const {
    testing::RawClient c(port_);
    if (!c.Send(testing::RequestText("GET", target))) return 0;
    auto r = c.Read();
    return r ? r->status : 0;
  }
  // Bodies until one that carries `marker`.
  std::vector<Delivery> Until(const std::string& marker, std::chrono::seconds wait) {
    return consumer_.Until([&](const Delivery& d) { return d.body.find(marker) != std::string::npos; }, wait);
  }
  // The file's lines of the registered instance up to the one with `marker`.
  std::vector<std::string> RegisteredLinesUntil(const std::string& marker) const {
    std::vector<std::string> out;
    for (auto& l : SplitLines(Log())) {
      if (l.find(" instanceID=42 ") == std::string::npos) continue;
      out.push_back(l);
      if (l.find(marker) != std::string::npos) break;
    }
    return out;
  }

  FakeRegistry registry_;
  Consumer consumer_;
  fs::path dir_;
  std::uint16_t port_ = 0;
  std::vector<std::string> env_;
};

std::vector<std::string> Bodies(const std::vector<Delivery>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) {
    EXPECT_EQ(d.routing_key, kSystemRoutingKey);
    out.push_back(d.body);
  }
  return out;
}

TEST_F(ServiceMqTest, AfterRegistrationEveryLineReachesTheBrokerAsWrittenToTheFile) {
  auto service = Start();
  ASSERT_TRUE(WaitForLog("plugin-service registry success")) << Log();
  ASSERT_EQ(Get("/api/health-check"), 200);
  ASSERT_EQ(Get("/marker-shipped"), 404);
  const auto bodies = Bodies(Until("Path=/marker-shipped", 60s));
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies, RegisteredLinesUntil("Path=/marker-shipped"));
  EXPECT_THAT(bodies.front(), HasSubstr(" instanceID=42 serviceName=database-postgres "));
  // Before registration the instance id was 0.
  EXPECT_THAT(Log(), HasSubstr(" instanceID=0 "));

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(40s), 0);
  // The shutdown's own lines were sent before the process ended.
  EXPECT_THAT(Bodies(Until(kLastShutdownLine, 30s)), Contains(HasSubstr(kLastShutdownLine)));
  const std::string password = BrokerSettings().password;
  const std::string output = ReadText(dir_ / "output.log");
  EXPECT_THAT(Log(), Not(HasSubstr(password)));
  EXPECT_THAT(output, Not(HasSubstr(password)));
  for (const auto& b : bodies) EXPECT_THAT(b, Not(HasSubstr(password)));

  // echo shows the setting masked.
  Service echo(dir_ / "config.json", dir_ / "echo.out", env_, {"echo", "--format", "json"});
  ASSERT_EQ(echo.Wait(30s), 0);
  const std::string echoed = ReadText(dir_ / "echo.out");
  EXPECT_THAT(echoed, HasSubstr("******"));
  EXPECT_THAT(echoed, Not(HasSubstr(password)));
}

// A broker that is down when the module registers ends nothing: the API
// serves, the module registers, the dial error is logged, and once the
// broker is up the lines reach it. SIGTERM still deregisters and exits 0.
TEST_F(ServiceMqTest, ABrokerDownAtStartIsDialledUntilItAnswers) {
  HaltBroker();
  auto service = Start();
  ASSERT_TRUE(WaitForLog("plugin-service registry success")) << Log();
  ASSERT_TRUE(WaitForLog("di - provideRabbit Dial failed: di provideRabbit Dial failed: dial tcp ")) << Log();
  EXPECT_EQ(Get("/api/health-check"), 200);
  StartBroker();
  ASSERT_TRUE(WaitForLog("tools rabbitmq Publisher watchReconnect reconnected successfully", 90s)) << Log();
  ASSERT_EQ(Get("/marker-late"), 404);
  const auto bodies = Bodies(Until("Path=/marker-late", 60s));
  ASSERT_FALSE(bodies.empty());
  EXPECT_THAT(bodies.back(), HasSubstr("Path=/marker-late"));
  // Lines logged while the broker was away were kept and sent first.
  EXPECT_EQ(bodies, RegisteredLinesUntil("Path=/marker-late"));

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(40s), 0);
  const auto bye = registry_.Calls("DELETE", FakeRegistry::kModulePath);
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(bye[0].path, "/api/module/v1/discovery/42");
}

// Lines logged while the broker was away wait in the backlog; the broker
// comes back only just before SIGTERM, while the reconnection waits out a
// long backoff: the backlog and the shutdown lines still arrive.
TEST_F(ServiceMqTest, ABacklogFromAnOutageThatEndsJustBeforeSigtermArrivesInFull) {
  auto service = Start();
  ASSERT_TRUE(WaitForLog("plugin-service registry success")) << Log();
  ASSERT_EQ(Get("/marker-before-outage"), 404);
  ASSERT_FALSE(Until("Path=/marker-before-outage", 60s).empty());
  HaltBroker();
  ASSERT_TRUE(WaitForLog("watchReconnect NotifyClose failed")) << Log();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Get(fmt::format("/marker-outage-{}", i)), 404);
  // Long enough for the reconnection's delays to grow to several seconds.
  std::this_thread::sleep_for(15s);
  StartBroker();
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(40s), 0);
  const auto bodies = Bodies(Until(kLastShutdownLine, 30s));
  for (int i = 0; i < 20; ++i) {
    EXPECT_THAT(bodies, Contains(HasSubstr(fmt::format("Path=/marker-outage-{}\"", i)))) << i;
  }
  EXPECT_THAT(bodies, Contains(HasSubstr(kLastShutdownLine)));
  EXPECT_THAT(ReadText(dir_ / "output.log"), Not(HasSubstr("could not be sent before exit")));
}

// An exchange "logstash" of another type refuses the module's declaration:
// the refusal is logged as such and tried again; once the exchange is put
// right, the lines kept meanwhile and the later ones arrive.
TEST_F(ServiceMqTest, ARefusedExchangeIsTriedAgainUntilTheBrokerAcceptsIt) {
  RedeclareLogExchange("direct");
  auto service = Start();
  ASSERT_TRUE(WaitForLog("tools rabbitmq Publisher prepareChannelAndTransport failed: ")) << Log();
  EXPECT_THAT(Log(), HasSubstr("PRECONDITION_FAILED"));
  ASSERT_EQ(Get("/marker-refused"), 404);
  RedeclareLogExchange("topic");
  ASSERT_EQ(Get("/marker-accepted"), 404);
  const auto bodies = Bodies(Until("Path=/marker-accepted", 60s));
  EXPECT_THAT(bodies, Contains(HasSubstr("Path=/marker-refused")));
  EXPECT_THAT(bodies, Contains(HasSubstr("Path=/marker-accepted")));
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(40s), 0);
}

// A broker port that is not a number keeps shipping off, but not the
// registration's id off the lines.
TEST_F(ServiceMqTest, ABrokerPortThatIsNoNumberStillGivesTheLinesTheRegistrationId) {
  WriteConfig("x");
  auto service = Start();
  ASSERT_TRUE(WaitForLog("plugin-service registry success")) << Log();
  ASSERT_EQ(Get("/marker-port-x"), 404);
  ASSERT_TRUE(WaitForLog("Path=/marker-port-x")) << Log();
  for (const auto& l : SplitLines(Log())) {
    if (l.find("Path=/marker-port-x") != std::string::npos) {
      EXPECT_THAT(l, HasSubstr(" instanceID=42 "));
    }
  }
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(40s), 0);
}

struct Latencies {
  std::vector<double> ms;
  [[nodiscard]] double Quantile(double q) const {
    if (ms.empty()) return 0;
    auto v = ms;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  }
};

// Health check and module description, alternately, paced at about 100 a second.
Latencies Measure(std::uint16_t port, std::chrono::seconds span) {
  Latencies out;
  testing::RawClient client(port);
  const auto until = std::chrono::steady_clock::now() + span;
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.Send(testing::RequestText("GET", i % 2 == 0 ? "/api/health-check" : "/api/v1/info")));
    auto r = client.Read();
    EXPECT_TRUE(r && r->status == 200);
    out.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    std::this_thread::sleep_for(10ms);
  }
  return out;
}

// The broker stops for 20 s while requests run: they stay as fast as before,
// the lines logged meanwhile arrive after the outage in order, and the
// connection and the publisher log their reconnection.
TEST_F(ServiceMqTest, TwentySecondsWithoutTheBrokerCostTheRequestsNothing) {
  auto service = Start();
  ASSERT_TRUE(WaitForLog("plugin-service registry success")) << Log();
  ASSERT_EQ(Get("/marker-up"), 404);
  ASSERT_FALSE(Until("Path=/marker-up", 60s).empty());

  const Latencies before = Measure(port_, 5s);
  HaltBroker();
  const Latencies during = Measure(port_, 20s);
  StartBroker();
  ASSERT_TRUE(WaitForLog("tools rabbitmq Publisher watchReconnect reconnected successfully", 90s)) << Log();
  ASSERT_EQ(Get("/marker-back"), 404);
  const auto bodies = Bodies(Until("Path=/marker-back", 90s));

  std::printf("[ latency  ] before outage: n=%zu p50=%.3f ms p95=%.3f ms max=%.3f ms\n", before.ms.size(),
              before.Quantile(0.5), before.Quantile(0.95), before.Quantile(1.0));
  std::printf("[ latency  ] during outage: n=%zu p50=%.3f ms p95=%.3f ms max=%.3f ms\n", during.ms.size(),
              during.Quantile(0.5), during.Quantile(0.95), during.Quantile(1.0));
  // Generous bounds: a log call that waited for the broker took seconds.
  EXPECT_LE(during.Quantile(0.5), 2 * before.Quantile(0.5) + 2.0);
  EXPECT_LT(during.Quantile(1.0), 1000.0);

  // Every line of the registered instance, the outage's included, in order.
  const auto file = RegisteredLinesUntil("Path=/marker-back");
  std::vector<std::string> from_up;
  bool seen = false;
  for (const auto& l : file) {
    seen = seen || l.find("Path=/marker-up") != std::string::npos;
    if (seen) from_up.push_back(l);
  }
  const std::vector<std::string>& shipped = bodies;
  // Lines handed to the socket in the moment the broker went down may be lost; all later ones arrive.
  const std::string lost_mark = "watchReconnect NotifyClose failed";
  auto tail_from = [&](const std::vector<std::string>& v) {
    auto it =
        std::find_if(v.begin(), v.end(), [&](const std::string& l) { return l.find(lost_mark) != std::string::npos; });
    return std::vector<std::string>(it, v.end());
  };
  ASSERT_FALSE(tail_from(from_up).empty());
  EXPECT_EQ(tail_from(shipped), tail_from(from_up));
  std::size_t outage_requests = 0;
  for (const auto& l : tail_from(shipped)) outage_requests += l.find("Path=/api/v1/info") != std::string::npos;
  EXPECT_GT(outage_requests, 100u);

  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("message=\"tools rabbitmq Connection attemptReconnect reconnected successfully\""));
  EXPECT_THAT(log, HasSubstr("message=\"tools rabbitmq Publisher watchReconnect reconnected successfully\""));
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(40s), 0);
}

}  // namespace
}  // namespace dbpg::mqtest
