// SIGTERM while statements run: their cancels reach the server before the
// process ends, and a frozen server does not hold the exit.

#include <gtest/gtest.h>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pg_observer.hpp"
#include "program.hpp"
#include "support/http_client.hpp"
#include "support/tcp_proxy.hpp"

namespace dbpg::e2e {
namespace {

using namespace std::chrono_literals;

// Joins the fields by plain concatenation without escaping, so no value, the SQL included, may
// hold a double quote or a backslash. The host is the same for every request; only the port
// decides whether a statement goes straight to the server or through the proxy.
std::string GetRowsBody(const std::string& port, const std::string& sql) {
  auto field = [](const std::string& name, const std::string& value) {
    return R"({"name":")" + name + R"(","value":")" + value + R"("})";
  };
  return R"({"connect_fields":[)" + field("host", Env("DBPG_TEST_PG_HOST")) + "," + field("port", port) + "," +
         field("login", Env("DBPG_TEST_PG_USER")) + "," + field("password", Env("DBPG_TEST_PG_PASSWORD")) + "," +
         field("database", Env("DBPG_TEST_PG_DB")) + R"(],"query_fields":[)" + field("sql", sql) +
         R"(],"limit":10,"offset":0})";
}

TEST(ShutdownCancel, RunningStatementsAreCancelledAndAFrozenServerDoesNotHoldTheExit) {
  if (Env("DBPG_TEST_PG_HOST").empty()) GTEST_SKIP() << "DBPG_TEST_PG_HOST not set";
  char tmpl[] = "/tmp/dbpg-e2e-cancel-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const int port = FreePort();
  Child child(Launch{{"run"},
                     {{"KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT", std::to_string(port)},
                      {"KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH", dir + "/service.log"},
                      {"KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL", "http://127.0.0.1:1"},
                      // Every statement at once, past the default per-fields connection cap.
                      {"KARDOVENTE_PLUGIN_POSTGRES_DATABASE_MAX_OPENED_CONNECTIONS", "0"}},
                     ""});
  // Polls every 50 ms for up to 30 s. The check inside the loop ends the test at once, with the
  // child's error output, when the service dies during startup instead of waiting out the
  // deadline.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       !HttpGet(port, "/api/health-check") && std::chrono::steady_clock::now() < until;) {
    ASSERT_TRUE(child.Running()) << child.Err();
    std::this_thread::sleep_for(50ms);
  }
  testing::FreezableProxy proxy(std::stoi(Env("DBPG_TEST_PG_PORT")));
  // Holds the clients until the test ends, so their connections stay open and their replies are
  // never read. A client dropped early would be a second reason for its statement to stop, besides
  // the signal.
  std::vector<std::unique_ptr<testing::RawClient>> clients;
  // ASSERT_TRUE in here leaves only the lambda, not the test. A healthy request that was not sent
  // shows up later as a count below 20.
  auto start = [&](const std::string& pg_port, const std::string& tag, int n) {
    for (int i = 0; i < n; ++i) {
      auto c = std::make_unique<testing::RawClient>(static_cast<std::uint16_t>(port), 60s);
      // The tag travels as an SQL comment, so pg_stat_activity shows it in the query text and each
      // group can be found by it.
      const std::string body = GetRowsBody(pg_port, "select pg_sleep(60) as s /* " + tag + " */");
      ASSERT_TRUE(
          c->Send(testing::RequestText("POST", "/api/v1/get-rows", body, "Content-Type: application/json\r\n")));
      clients.push_back(std::move(c));
    }
  };
  start(Env("DBPG_TEST_PG_PORT"), "e2e-healthy", 10);
  start(proxy.Port(), "e2e-frozen", 3);
  // The state filter leaves out idle sessions whose last query carried the tag. The pid filter
  // leaves out this query itself, since its own text contains the pattern it searches for.
  const std::string running_healthy =
      "select count(*) from pg_stat_activity where query like '%/* e2e-healthy */%' and state = 'active' and pid <> "
      "pg_backend_pid()";
  // Ten requests run two statements each, which makes 20. Signalling before all of them are active
  // would leave some cancels untested.
  for (auto until = std::chrono::steady_clock::now() + 20s;
       Count(running_healthy) != "20" && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(Count(running_healthy), "20");  // page and total of each request
  // Freezing comes after the requests are sent and before the signal, so the cancels for this
  // group meet a server that no longer answers.
  proxy.Freeze();

  const auto signalled = std::chrono::steady_clock::now();
  child.Signal(SIGTERM);
  // Waits longer than the 20 s allowed below, so a slow but finished exit is reported by its
  // duration and only a real hang stops the test here.
  auto status = child.Wait(40s);
  ASSERT_TRUE(status.has_value()) << "still running 40s after SIGTERM";
  EXPECT_EQ(*status, 0) << child.Err();
  // The hooks' bounds plus the cancels' own: a frozen server adds no more.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 20s);
  std::string left = "?";
  // A cancelled backend may need a moment to stop, so this looks up to 20 times, about 2 s. The
  // statements sleep for 60 s, longer than the waits of a passing run together, so a count of 0
  // means they were cancelled and did not simply finish.
  for (int i = 0; i < 20 && left != "0"; ++i) {
    left = Count(running_healthy);
    if (left != "0") std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(left, "0") << "statements still running after the service ended";
  Count("select count(pg_terminate_backend(pid)) from pg_stat_activity where query like '%/* e2e-frozen */%'");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dbpg::e2e
