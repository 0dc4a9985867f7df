// A real Prometheus scrapes /metrics_v2 while one slow stream and many fast
// health checks run: the 99th percentile of each route must come out near its
// real latency, not pinned to the bucket bounds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "pg_observer.hpp"
#include "program.hpp"
#include "support/http_client.hpp"

namespace dbpg::e2e {
namespace {

using namespace std::chrono_literals;

std::string PrometheusBinary() {
  for (const char* p : {"/usr/bin/prometheus", "/usr/local/bin/prometheus"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

std::string LoadDataBody(const std::string& sql) {
  auto field = [](const std::string& name, const std::string& value) {
    return R"({"name":")" + name + R"(","value":")" + value + R"("})";
  };
  return R"({"connect_fields":[)" + field("host", Env("DBPG_TEST_PG_HOST")) + "," +
         field("port", Env("DBPG_TEST_PG_PORT")) + "," + field("login", Env("DBPG_TEST_PG_USER")) + "," +
         field("password", Env("DBPG_TEST_PG_PASSWORD")) + "," + field("database", Env("DBPG_TEST_PG_DB")) +
         R"(],"query_fields":[)" + field("sql", sql) + R"(],"limit":1})";
}

// A Prometheus of its own: config and data in `dir`, on a free loopback port.
class Prometheus {
 public:
  Prometheus(const std::string& dir, int target_port) : port_(FreePort()) {
    std::ofstream(dir + "/prometheus.yml")
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
        << "scrape_configs:\n  - job_name: dbpg\n    metrics_path: /metrics_v2\n"
        << "    static_configs:\n      - targets: ['127.0.0.1:" << target_port << "']\n";
    child_ = std::make_unique<Child>(
        Launch{{"--config.file=" + dir + "/prometheus.yml", "--storage.tsdb.path=" + dir + "/data",
                "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
               {},
               dir,
               0,
               PrometheusBinary()});
  }
  ~Prometheus() {
    child_->Signal(SIGTERM);
    (void)child_->Wait(10s);
  }
  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] Child& Process() { return *child_; }

 private:
  int port_;
  std::unique_ptr<Child> child_;
};

// The one value of an instant query's vector result, or nullopt when empty.
std::optional<double> QueryValue(int port, const std::string& promql) {
  std::string escaped;
  for (unsigned char c : promql) {
    if (std::isalnum(c) != 0 || c == '_' || c == '.') {
      escaped += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      escaped += buf;
    }
  }
  auto r = HttpGet(port, "/api/v1/query?query=" + escaped);
  if (!r) return std::nullopt;
  const auto at = r->find(R"("value":[)");
  if (at == std::string::npos) return std::nullopt;
  const auto quote = r->find('"', r->find(',', at) + 1);
  return std::strtod(r->c_str() + quote + 1, nullptr);
}

std::string P99(const std::string& path) {
  return R"(histogram_quantile(0.99, sum by (le) (http_server_request_duration_seconds_bucket{path=")" + path +
         R"("})))";
}

TEST(LatencyQuantiles, SlowStreamsAndFastChecksShowInTheNinetyNinthPercentile) {
  if (Env("DBPG_TEST_PG_HOST").empty()) GTEST_SKIP() << "DBPG_TEST_PG_HOST not set";
  if (PrometheusBinary().empty()) GTEST_SKIP() << "prometheus not installed";
  char tmpl[] = "/tmp/dbpg-e2e-prom-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const int port = FreePort();
  Child service(Launch{{"run"},
                       {{"KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT", std::to_string(port)},
                        {"KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH", dir + "/service.log"},
                        {"KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL", "http://127.0.0.1:1"}},
                       ""});
  for (auto until = std::chrono::steady_clock::now() + 30s;
       !HttpGet(port, "/api/health-check") && std::chrono::steady_clock::now() < until;) {
    ASSERT_TRUE(service.Running()) << service.Err();
    std::this_thread::sleep_for(50ms);
  }
  Prometheus prometheus(dir, port);

  // One row a second for ten seconds, each row its own chunk.
  std::thread stream([&] {
    testing::RawClient c(static_cast<std::uint16_t>(port), 60s);
    auto r = c.Do("POST", "/api/v1/load-data", LoadDataBody("select g, pg_sleep(1) as s from generate_series(1, 10) g"),
                  "Content-Type: application/json\r\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find(R"("complete":true)"), std::string::npos) << r->body.substr(0, 500);
  });
  // Enough fast requests that one delayed by a busy machine stays out of the 99th percentile.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(HttpGet(port, "/api/health-check").has_value());
    std::this_thread::sleep_for(40ms);
  }
  stream.join();

  std::optional<double> slow, fast;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    ASSERT_TRUE(prometheus.Process().Running()) << prometheus.Process().Err();
    slow = QueryValue(prometheus.Port(), P99("/api/v1/load-data"));
    fast = QueryValue(prometheus.Port(), P99("/api/health-check"));
    if (slow && fast) break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(slow.has_value()) << "no load-data series scraped";
  ASSERT_TRUE(fast.has_value()) << "no health-check series scraped";
  EXPECT_GE(*slow, 5.0);
  EXPECT_LT(*fast, 0.05);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace dbpg::e2e
