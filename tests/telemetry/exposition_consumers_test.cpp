// /metrics_v2 as real consumers read it: promtool for the text format, the
// Prometheus Python client's parser for OpenMetrics.

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "module_stack.hpp"
#include "stack_support.hpp"

namespace dbpg::telemetry_test {
namespace {

struct Output {
  int status = -1;
  std::string text;
};

// A private file holding content; removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    const int fd = ::mkstemp(path_.data());
    if (fd >= 0) ::close(fd);
    std::ofstream(path_, std::ios::binary) << content;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::remove(path_.c_str()); }
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_ = "/tmp/telemetry-test-XXXXXX";
};

// Runs a shell command with `input` on its standard input.
Output RunWithInput(const std::string& command, const std::string& input) {
  const TempFile in(input);
  Output out;
  if (FILE* p = ::popen((command + " < " + in.Path() + " 2>&1").c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.text.append(buf, n);
    out.status = ::pclose(p);
  }
  return out;
}

constexpr const char* kParseOpenMetrics = R"PY(
import sys
from prometheus_client.openmetrics.parser import text_string_to_metric_families
families = {f.name: f for f in text_string_to_metric_families(sys.stdin.read())}
for name in ("http_requests", "http_request_duration_seconds", "http_request_size_bytes",
             "http_response_size_bytes", "process_cpu_seconds", "metrics_handler_errors"):
    assert name in families, name
for f in families.values():
    for s in f.samples:
        assert s.labels.get("service") == "database-postgres", (f.name, s)
total = families["http_requests"]
assert total.type == "counter"
for s in total.samples:
    assert s.exemplar is not None and len(s.exemplar.labels["traceID"]) == 32, s
print("traceIDs", " ".join(sorted({s.exemplar.labels["traceID"] for s in total.samples})))
les = [s.labels["le"] for s in families["http_request_duration_seconds"].samples
       if s.name.endswith("_bucket") and s.labels["path"] == "/api/v1/info"]
print("le", " ".join(les))
assert any(s.exemplar for s in families["http_request_duration_seconds"].samples if s.name.endswith("_bucket"))
)PY";

class Consumers : public ::testing::Test {
 protected:
  void SetUp() override {
    const telemetry::tracer::Span run = telemetry::tracer::NewRootSpan("Run");
    server_ = std::make_unique<LiveServer>(stack_.router, run.Ctx());
    server_->Request("GET", "/api/v1/info",
                     {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"}});
    server_->Request("GET", "/no/such/route");
    server_->Request("Get", "/api/v1/info");
    server_->Request("GET", "/api/v1/panic");
    server_->Request("GET", "/api/health-check");
  }

  ModuleStack stack_;
  std::unique_ptr<LiveServer> server_;
};

TEST_F(Consumers, PromtoolAcceptsTheTextFormat) {
  const auto res = server_->Request("GET", "/metrics_v2");
  ASSERT_EQ(res.status, 200);
  EXPECT_NE(res.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos) << res.head;
  EXPECT_NE(
      res.body.find("http_requests_total{code=\"404\",method=\"unknown\",path=\"\",service=\"database-postgres\"} 1"),
      std::string::npos)
      << res.body;
  EXPECT_EQ(res.body.find("# EOF"), std::string::npos);
  const Output check = RunWithInput("promtool check metrics", res.body);
  EXPECT_EQ(check.status, 0) << check.text << "\n" << res.body;
}

TEST_F(Consumers, PythonClientParsesOpenMetricsWithTraceExemplars) {
  const auto res = server_->Request(
      "GET", "/metrics_v2",
      {{"Accept", "application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5,*/*;q=0.1"}});
  ASSERT_EQ(res.status, 200);
  EXPECT_NE(res.head.find("Content-Type: application/openmetrics-text; version=1.0.0; charset=utf-8"),
            std::string::npos)
      << res.head;
  const TempFile script(kParseOpenMetrics);
  const Output parsed = RunWithInput("/usr/bin/python3 " + script.Path(), res.body);
  ASSERT_EQ(parsed.status, 0) << parsed.text << "\n" << res.body;
  EXPECT_NE(parsed.text.find("0af7651916cd43dd8448eb211c80319c"), std::string::npos) << parsed.text;
  EXPECT_NE(parsed.text.find("le 0.1 0.15000000000000002 0.22500000000000003 0.3375 0.5062500000000001 +Inf"),
            std::string::npos)
      << parsed.text;
}

}  // namespace
}  // namespace dbpg::telemetry_test
