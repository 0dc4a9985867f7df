// The HTTP metrics as the module's middleware chain records them.

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "module_stack.hpp"
#include "stack_support.hpp"
#include "telemetry/router_prometheus/http_labels.hpp"

namespace dbpg::telemetry_test {
namespace {

using telemetry::router_prometheus::Metric;
using telemetry::router_prometheus::MetricFamily;

std::string Label(const Metric& m, std::string_view name) {
  for (const auto& [k, v] : m.labels) {
    if (k == name) return v;
  }
  return "<absent>";
}

std::optional<Metric> Find(const ModuleStack& s, std::string_view family, std::string_view method,
                           std::string_view code, std::string_view path) {
  auto families = s.metrics->GetGatherer()->Gather();
  if (!families) return std::nullopt;
  for (const MetricFamily& f : *families) {
    if (f.name != family) continue;
    for (const Metric& m : f.metrics) {
      if (Label(m, "method") == method && Label(m, "code") == code && Label(m, "path") == path) return m;
    }
  }
  return std::nullopt;
}

TEST(HttpMetrics, LabelsFollowMethodCodeAndRouteRules) {
  ModuleStack s;
  struct Case {
    const char* method;
    const char* target;
    const char* label_method;
    const char* code;
    const char* path;
  };
  const Case cases[] = {
      {"GET", "/api/v1/info", "get", "200", "/api/v1/info"},
      {"Get", "/api/v1/info", "unknown", "404", ""},
      {"get", "/api/v1/info", "get", "404", ""},
      {"PROPFIND", "/api/v1/info", "unknown", "404", ""},
      {"GET", "/no/such/route", "get", "404", ""},
      {"GET", "/api/health-check?x=1", "get", "200", "/api/health-check"},
      {"GET", "/metrics_v2", "get", "200", "/metrics_v2"},
      {"GET", "/api/v1/panic", "get", "500", "/api/v1/panic"},
      {"POST", "/api/v1/get-dsn", "post", "200", "/api/v1/get-dsn"},
  };
  for (const auto& c : cases) Serve(*s.router, MakeRequest(c.method, c.target));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    for (const char* family : {"http_requests_total", "http_request_duration_seconds", "http_request_size_bytes",
                               "http_response_size_bytes"}) {
      auto m = Find(s, family, c.label_method, c.code, c.path);
      ASSERT_TRUE(m.has_value()) << family;
      EXPECT_EQ(Label(*m, "service"), "database-postgres");
    }
  }
}

TEST(HttpMetrics, RecordsSizesDurationAndTraceExemplars) {
  ModuleStack s;
  const auto served = Serve(*s.router, MakeRequest("GET", "/api/v1/info?x=1", {{"Accept", "*/*"}}));
  Serve(*s.router, MakeRequest("GET", "/no/such/route"));

  auto total = Find(s, "http_requests_total", "get", "200", "/api/v1/info");
  ASSERT_TRUE(total && total->exemplar);
  EXPECT_EQ(total->value, 1);
  EXPECT_EQ(total->exemplar->labels, (telemetry::router_prometheus::Labels{{"traceID", core::TraceIdHex(served.ctx)}}));

  auto duration = Find(s, "http_request_duration_seconds", "get", "200", "/api/v1/info");
  ASSERT_TRUE(duration);
  EXPECT_EQ(duration->count, 1u);
  ASSERT_EQ(duration->buckets.size(), 6u);
  EXPECT_EQ(duration->buckets.back().cumulative_count, 1u);
  // The same measurement in buckets that reach long streams, with the same exemplar.
  auto wide = Find(s, "http_server_request_duration_seconds", "get", "200", "/api/v1/info");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->count, 1u);
  EXPECT_EQ(wide->sum, duration->sum);
  std::vector<double> bounds;
  for (const auto& b : wide->buckets) bounds.push_back(b.upper_bound);
  bounds.pop_back();  // +Inf
  EXPECT_EQ(bounds, (std::vector<double>{0.005, 0.01, 0.025, 0.05, 0.075, 0.1, 0.25, 0.5, 0.75, 1, 2.5, 5, 7.5, 10, 30,
                                         60, 120, 300}));
  bool exemplar = false;
  for (const auto& b : wide->buckets) {
    exemplar = exemplar || (b.exemplar && b.exemplar->labels == telemetry::router_prometheus::Labels{
                                                                    {"traceID", core::TraceIdHex(served.ctx)}});
  }
  EXPECT_TRUE(exemplar);

  // "/api/v1/info?x=1" + "GET" + "HTTP/1.1" + "Accept" + "*/*" + host "127.0.0.1:6050"
  auto request_size = Find(s, "http_request_size_bytes", "get", "200", "/api/v1/info");
  ASSERT_TRUE(request_size);
  EXPECT_EQ(request_size->sum, 16 + 3 + 8 + 6 + 3 + 14);

  auto response_size = Find(s, "http_response_size_bytes", "get", "200", "/api/v1/info");
  ASSERT_TRUE(response_size);
  EXPECT_EQ(response_size->sum, static_cast<double>(served.body.size()));
  // Unmatched: the 404 text is written after the chain, so nothing was written yet.
  auto not_found = Find(s, "http_response_size_bytes", "get", "404", "");
  ASSERT_TRUE(not_found);
  EXPECT_EQ(not_found->sum, 0);
  EXPECT_EQ(not_found->count, 1u);
}

TEST(HttpMetrics, ProcessSeriesCarryTheServiceLabel) {
  ModuleStack s;
  auto families = s.metrics->GetGatherer()->Gather();
  ASSERT_TRUE(families);
  std::set<std::string> names;
  for (const auto& f : *families) {
    names.insert(f.name);
    for (const auto& m : f.metrics) EXPECT_EQ(Label(m, "service"), "database-postgres") << f.name;
  }
  for (const char* n : {"process_cpu_seconds_total", "process_open_fds", "process_max_fds",
                        "process_virtual_memory_bytes", "process_virtual_memory_max_bytes",
                        "process_resident_memory_bytes", "process_start_time_seconds", "runtime_threads"}) {
    EXPECT_TRUE(names.contains(n)) << n;
  }
  // Registered twice: a start-up failure.
  EXPECT_THROW((void)s.metrics->RequestsTotal(), std::logic_error);
}

TEST(HttpLabels, SanitizeCode) {
  const std::pair<int, const char*> cases[] = {{0, "200"},   {99, "unknown"}, {100, "100"},
                                               {404, "404"}, {599, "599"},    {600, "unknown"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(telemetry::router_prometheus::SanitizeCode(code), text) << code;
  EXPECT_EQ(telemetry::router_prometheus::SanitizeMethod("NOTIFY"), "notify");
  EXPECT_EQ(telemetry::router_prometheus::SanitizeMethod("options"), "options");
  EXPECT_EQ(telemetry::router_prometheus::SanitizeMethod("pOST"), "unknown");
}

}  // namespace
}  // namespace dbpg::telemetry_test
