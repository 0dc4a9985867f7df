// Log shipping against the sandbox broker, in process: the lines, their
// order and bytes, the routing key, and what happens while the broker is away.
#include <stdlib.h>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "messaging/logs_producer/log_shipping.hpp"
#include "messaging/logs_producer/logs_producer.hpp"
#include "messaging/rabbitmq/provide_rabbit.hpp"
#include "mq_support.hpp"
#include "observability/dropped_lines.hpp"
#include "observability/output_hooks.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::mqtest {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The routing key expected on each delivery. Its middle part is the service name that
// StartShipping passes to RoutingKey().
constexpr const char* kLogRoutingKey = "logstash.database-postgres.system";

// A file that cannot be opened yields an empty string, so a search for a marker then simply finds
// no line.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a log file in a directory of its own, a purged queue and, after StartShipping, a
// process logger that writes to both file and broker. The file is the reference: what arrives from
// the queue is compared with its lines. Since the logger belongs to the whole process, TearDown
// has to detach these outputs again.
class LogShippingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a broker this returns from SetUp and the test body is skipped. TearDown still runs,
    // so it has to cope with a null conn_.
    DBPG_REQUIRE_BROKER();
    // mkdtemp replaces the six X in place, so the template must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dbpg-mqtest-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/app.log";
    consumer_.Purge();
  }
  void TearDown() override {
    // Replaces the logger by one without outputs first, so that later lines no longer go to the
    // file and the connection that are about to disappear.
    observability::InitLogger("database-postgres", 0, 4, {});
    if (conn_) conn_->Close();
    std::filesystem::remove_all(dir_);
  }

  // The process logger with file and broker outputs, instance id 42.
  void StartShipping(messaging::hooks::BacklogLimits limits = {}) {
    auto conn = messaging::rabbitmq::provideRabbit(BrokerSettings(), remote::SystemLogger());
    ASSERT_TRUE(conn) << conn.error().What();
    conn_ = *conn;
    auto publisher = messaging::logs_producer::NewLogsPublisher(conn_, remote::SystemLogger());
    broker_ = std::make_shared<messaging::hooks::RabbitmqHook>(
        publisher, messaging::hooks::RoutingKey("database-postgres"), limits);
    observability::InitLogger("database-postgres", 42, 4, {observability::NewFileHook(path_), broker_});
  }

  // Bodies received until one contains `last`.
  std::vector<std::string> BodiesUntil(const std::string& last, std::chrono::seconds wait = 30s) {
    // The wait bounds the whole collection, not one message. If `last` does not come in time, the
    // bodies received so far are returned and the caller has to notice from their contents.
    std::vector<std::string> bodies;
    for (const auto& d :
         consumer_.Until([&](const Delivery& d) { return d.body.find(last) != std::string::npos; }, wait)) {
      EXPECT_EQ(d.routing_key, kLogRoutingKey);
      EXPECT_FALSE(d.has_properties);
      bodies.push_back(d.body);
    }
    return bodies;
  }

  std::vector<std::string> FileLinesWith(const std::string& marker) {
    // Without the flush, lines logged just before could still be missing from the file.
    observability::FlushLogOutputs(5s);
    std::vector<std::string> out;
    // SplitLines keeps the newline at the end of each line, which allows a byte for byte
    // comparison with message bodies.
    for (auto& l : SplitLines(ReadText(path_))) {
      if (l.find(marker) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  static std::vector<std::string> With(const std::vector<std::string>& lines, const std::string& marker) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.find(marker) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  Consumer consumer_;
  std::string dir_, path_;
  std::shared_ptr<messaging::rabbitmq::Connection> conn_;
  std::shared_ptr<messaging::hooks::RabbitmqHook> broker_;
};

TEST_F(LogShippingTest, EveryLineArrivesInOrderWithItsFileBytesAndTheSystemKey) {
  StartShipping();
  const core::Context quiet = core::Context{}.WithValue(observability::kLogsDisableKey, true);
  for (int i = 0; i < 200; ++i) {
    observability::Logger().Infof("shipped {}", i);
    // This line falls between 100 and 101. It must appear in the file but not at the broker, and
    // its neighbours must stay in order around it.
    if (i == 100) observability::Logger().WarningfWithCtx(quiet, "shipped but not to the broker");
  }
  observability::Logger().Errorf("shipped last");
  const auto bodies = With(BodiesUntil("shipped last"), "message=\"shipped");
  const auto file = FileLinesWith("message=\"shipped");
  // 200 numbered lines, the one kept from the broker and the closing one make 202. After the erase
  // below, 201 are expected from the queue.
  ASSERT_EQ(file.size(), 202u);
  auto expected = file;
  std::erase_if(expected, [](const std::string& l) { return l.find("not to the broker") != std::string::npos; });
  EXPECT_EQ(bodies, expected);
  EXPECT_THAT(bodies.front(), HasSubstr(" instanceID=42 serviceName=database-postgres "));
}

// The broker goes away: logging goes on at full speed, the lines wait in the
// backlog (the oldest beyond its bounds are dropped and counted) and arrive
// in order after the reconnection, which the connection and the publisher log.
TEST_F(LogShippingTest, LinesLoggedWhileTheBrokerIsAwayArriveAfterItInOrder) {
  // The backlog holds 200 lines while 300 are logged during the outage, so at least 100 must be
  // dropped. The 1 MiB bound is far more than 200 such short lines need, so the line count is the
  // bound that applies.
  StartShipping({.max_lines = 200, .max_bytes = 1 << 20});
  observability::Logger().Infof("before outage");
  ASSERT_EQ(With(BodiesUntil("before outage"), "before outage").size(), 1u);

  HaltBroker();
  // The connection notices the drop.
  for (int i = 0; i < 100 && FileLinesWith("watchReconnect NotifyClose failed").empty(); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(FileLinesWith("watchReconnect NotifyClose failed").empty());
  const auto dropped_before = [] {
    for (const auto& d : observability::DroppedLineCounts()) {
      if (d.output == "broker" && d.reason == "backlog_full") return d.count;
    }
    // No entry means that nothing was dropped yet. The explicit type matters, because both returns
    // of the lambda must deduce to the same one.
    return std::uint64_t{0};
  };
  const std::uint64_t before = dropped_before();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) observability::Logger().Infof("during outage {}", i);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // logging never waits for the broker
  // Compares with the count taken before, since the counter belongs to the process. It is a lower
  // bound, because other lines logged in the meantime may take places in the backlog too.
  EXPECT_GE(dropped_before() - before, 100u);

  StartBroker();
  observability::Logger().Infof("after outage");
  const auto bodies = BodiesUntil("after outage", 90s);
  const auto during = With(bodies, "during outage");
  ASSERT_FALSE(during.empty());
  // The newest lines were kept, in order, byte for byte as in the file.
  const auto file = FileLinesWith("during outage");
  ASSERT_EQ(file.size(), 300u);
  // Takes as many lines from the end of the file as arrived. If 180 of the 300 came through, they
  // must be numbers 120 to 299.
  EXPECT_EQ(during, std::vector<std::string>(file.end() - static_cast<long>(during.size()), file.end()));
  EXPECT_THAT(during.back(), HasSubstr("during outage 299"));
  EXPECT_EQ(With(bodies, "after outage").size(), 1u);

  const std::string log = ReadText(path_);
  EXPECT_THAT(log,
              HasSubstr("logLevel=warning message=\"tools rabbitmq Connection watchReconnect NotifyClose failed: "));
  EXPECT_THAT(log, HasSubstr("message=\"tools rabbitmq Connection attemptReconnect reconnected successfully\""));
  EXPECT_THAT(log, HasSubstr("message=\"tools rabbitmq Publisher watchReconnect reconnected successfully\""));
  EXPECT_THAT(log, HasSubstr("message=\"log output broker is dropping lines (backlog_full); see "
                             "log_lines_dropped_total\""));
}

// A fatal line ends the process at once, from any thread; what the broker
// backlog holds, the fatal line included, is sent first.
TEST_F(LogShippingTest, AFatalLineAndTheLinesBeforeItReachTheBrokerBeforeTheProcessEnds) {
  // This style runs the test anew in a fresh child process instead of continuing from a fork of a
  // process with threads. StartShipping runs only in the child, so the lines the parent reads
  // below were sent before the child ended.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartShipping();
        for (int i = 0; i < 50; ++i) observability::Logger().Infof("before fatal {}", i);
        observability::Logger().Fatalf("fatal marker");
      },
      ::testing::ExitedWithCode(1), "");
  const auto bodies = BodiesUntil("fatal marker");
  EXPECT_EQ(With(bodies, "before fatal").size(), 50u);
  EXPECT_EQ(With(bodies, "fatal marker").size(), 1u);
}

TEST_F(LogShippingTest, AWrongPasswordFailsTheDialWithoutShowingThePassword) {
  auto settings = BrokerSettings();
  settings.password = "not-the-Secret-42";
  auto dial = messaging::rabbitmq::BrokerDialSettings(settings);
  ASSERT_TRUE(dial);
  // Dials a session directly, without the reconnecting connection, so the test holds the error
  // text itself.
  auto session = messaging::rabbitmq::Session::Dial(*dial);
  ASSERT_FALSE(session);
  // Shows that the broker was reached and refused the login. Without this check, a failure to
  // connect at all would also satisfy the next one.
  EXPECT_THAT(session.error().What(), HasSubstr("ACCESS_REFUSED"));
  EXPECT_THAT(session.error().What(), Not(HasSubstr("not-the-Secret-42")));
}

}  // namespace
}  // namespace dbpg::mqtest
