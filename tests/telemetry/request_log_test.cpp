// One log entry per request: text, level, skipped routes and the captured body.

#include <gtest/gtest.h>

#include "core/url_password.hpp"
#include "module_stack.hpp"
#include "observability/system_logger.hpp"
#include "stack_support.hpp"
#include "telemetry/middleware/system_log.hpp"

namespace dbpg::telemetry_test {
namespace {

std::vector<std::string> Texts(const ModuleStack& s) {
  std::vector<std::string> out;
  for (const auto& l : s.logs->Lines()) out.push_back(l.text);
  return out;
}

TEST(RequestLog, LogsPathWithQueryAndSkipsMonitoringRoutes) {
  ModuleStack s;
  Serve(*s.router, MakeRequest("GET", "/api/v1/info?x=1"));
  Serve(*s.router, MakeRequest("GET", "/api/health-check"));
  Serve(*s.router, MakeRequest("GET", "/api/health-check?x=1"));
  Serve(*s.router, MakeRequest("GET", "/metrics_v2"));
  Serve(*s.router, MakeRequest("GET", "/api/v1/metrics"));
  Serve(*s.router, MakeRequest("GET", "/no/such/route"));
  Serve(*s.router, MakeRequest("GET", "/api/v1/panic"));
  EXPECT_EQ(Texts(s), (std::vector<std::string>{
                          "incoming request | StatusCode=200 | Method=GET | Path=/api/v1/info?x=1",
                          "incoming request | StatusCode=404 | Method=GET | Path=/no/such/route",
                          "incoming request | StatusCode=500 | Method=GET | Path=/api/v1/panic",
                      }));
  for (const auto& l : s.logs->Lines()) EXPECT_FALSE(l.error);
}

TEST(RequestLog, RecordedErrorsGoToTheErrorLevel) {
  ModuleStack s;
  Serve(*s.router, MakeRequest("GET", "/api/v1/broken"));
  const auto lines = s.logs->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].error);
  EXPECT_EQ(lines[0].text,
            "incoming request | StatusCode=200 | Method=GET | Path=/api/v1/broken | Error=Error #01: write tcp: broken "
            "pipe\nError #02: second failure\n");
}

TEST(RequestLog, ResponseBodyIsCapturedOnlyWhenAskedAndNeverShowsAPassword) {
  ModuleStack with(true);
  const auto dsn = Serve(*with.router, MakeRequest("POST", "/api/v1/get-dsn", {}, "{}"));
  EXPECT_EQ(dsn.body, kDsnBody);  // the client gets the real DSN
  Serve(*with.router, MakeRequest("GET", "/api/v1/raw"));
  EXPECT_EQ(Texts(with), (std::vector<std::string>{
                             "incoming request | StatusCode=200 | Method=POST | Path=/api/v1/get-dsn | "
                             "ResponseBody={\"DSN\":\"postgres://ivan+petrov:xxxxx@db.local:5432/"
                             "sales?client_encoding=UTF8\"}",
                             // WriteString bypasses the capture
                             "incoming request | StatusCode=200 | Method=GET | Path=/api/v1/raw | ResponseBody=seen",
                         }));

  ModuleStack without(false);
  Serve(*without.router, MakeRequest("POST", "/api/v1/get-dsn", {}, "{}"));
  ASSERT_EQ(Texts(without).size(), 1u);
  EXPECT_EQ(Texts(without)[0].find(" | ResponseBody="), std::string::npos);
}

TEST(MaskURLPasswords, HidesOnlyThePassword) {
  using core::MaskURLPasswords;
  const std::pair<const char*, const char*> cases[] = {
      {"postgres://u:p@h:5432/db", "postgres://u:xxxxx@h:5432/db"},
      {"POSTGRESQL://u:p%40ss@h/db?x=1", "POSTGRESQL://u:xxxxx@h/db?x=1"},
      {"a postgres://u:p@x@h b postgres://v:q@k", "a postgres://u:xxxxx@h b postgres://v:xxxxx@k"},
      {"postgres://u@h/db", "postgres://u@h/db"},
      {"postgres://u:@h/db", "postgres://u:@h/db"},
      {"postgres://h:5432/db?user=a@b", "postgres://h:5432/db?user=a@b"},
      {"mysql://u:p@h/db", "mysql://u:p@h/db"},
      {"{\"DSN\":\"postgres://a:b@c\"}", "{\"DSN\":\"postgres://a:xxxxx@c\"}"},
      {"postgres://", "postgres://"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MaskURLPasswords(in), out) << in;
}

TEST(Formatter, AppendsErrorAndBodyWhenPresent) {
  telemetry::middleware::LogParams p;
  p.StatusCode = 201;
  p.Method = "PUT";
  p.Path = "/a?b=c";
  EXPECT_EQ(telemetry::middleware::formatter(p), "incoming request | StatusCode=201 | Method=PUT | Path=/a?b=c");
  p.ErrorMessage = "Error #01: x\n";
  p.ResponseBody = "{}";
  EXPECT_EQ(telemetry::middleware::formatter(p),
            "incoming request | StatusCode=201 | Method=PUT | Path=/a?b=c | Error=Error #01: x\n | ResponseBody={}");
}

// Captures what the system logger writes.
class CaptureHook final : public observability::Hook {
 public:
  core::Result<void> Fire(const observability::Entry& entry) override {
    std::lock_guard lock(mu);
    entries.push_back({entry.level, entry.message, core::TraceIdHex(entry.context)});
    return {};
  }
  struct Seen {
    observability::Level level;
    std::string message;
    std::string trace_id;
  };
  std::mutex mu;
  std::vector<Seen> entries;
};

TEST(SystemLog, WritesThroughTheSystemLoggerWithTheRequestTrace) {
  auto hook = std::make_shared<CaptureHook>();
  observability::InitLogger("database-postgres", 0, 5, {hook});
  http::Router router;
  router.Use(telemetry::tracer::ServerSpanMiddleware("database-postgres"));
  router.Use(telemetry::middleware::SystemLog(false));
  router.GET("/api/v1/info", [](http::Exchange& ex) { return Json(ex, "{}"); });
  telemetry::tracer::InitTracer();
  Serve(router, MakeRequest("GET", "/api/v1/info",
                            {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"}}));
  observability::InitLogger("database-postgres", 0, 5, {});

  std::lock_guard lock(hook->mu);
  ASSERT_EQ(hook->entries.size(), 1u);
  EXPECT_EQ(hook->entries[0].level, observability::Level::Info);
  EXPECT_EQ(hook->entries[0].message, "incoming request | StatusCode=200 | Method=GET | Path=/api/v1/info");
  EXPECT_EQ(hook->entries[0].trace_id, "0af7651916cd43dd8448eb211c80319c");
}

}  // namespace
}  // namespace dbpg::telemetry_test
