// Every request runs in a server span: parent from the W3C headers, else the
// process's "Run" span.

#include <gtest/gtest.h>

#include "module_stack.hpp"
#include "stack_support.hpp"

namespace dbpg::telemetry_test {
namespace {

constexpr const char* kParent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";

TEST(ServerSpan, ContinuesTheCallersTrace) {
  ModuleStack s;
  const telemetry::tracer::Span run = telemetry::tracer::NewRootSpan("Run");
  Serve(*s.router, MakeRequest("GET", "/api/v1/info", {{"traceparent", kParent}}), run.Ctx());

  const auto lines = s.logs->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].trace_id, "0af7651916cd43dd8448eb211c80319c");
  const auto spans = s.spans->Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "/api/v1/info");
  EXPECT_EQ(spans[0].identity.SpanIdHex(), lines[0].span_id);
  EXPECT_NE(spans[0].identity.SpanIdHex(), "b7ad6b7169203331");
  ASSERT_TRUE(spans[0].parent.has_value());
  EXPECT_EQ(spans[0].parent->SpanIdHex(), "b7ad6b7169203331");
  EXPECT_EQ(spans[0].status_code, 200);
}

TEST(ServerSpan, WithoutHeadersRequestsAreChildrenOfTheRunSpan) {
  ModuleStack s;
  const telemetry::tracer::Span run = telemetry::tracer::NewRootSpan("Run");
  const std::string run_trace = run.SpanContext().TraceIdHex();
  Serve(*s.router, MakeRequest("GET", "/api/v1/info"), run.Ctx());
  Serve(*s.router, MakeRequest("GET", "/api/v1/info", {{"traceparent", "00-zz-invalid"}}), run.Ctx());
  Serve(*s.router, MakeRequest("GET", "/no/such/route"), run.Ctx());
  Serve(*s.router, MakeRequest("GET", "/api/v1/panic"), run.Ctx());

  const auto spans = s.spans->Spans();
  ASSERT_EQ(spans.size(), 4u);
  std::set<std::string> span_ids;
  for (const auto& sp : spans) {
    EXPECT_EQ(sp.identity.TraceIdHex(), run_trace);
    EXPECT_EQ(sp.parent->SpanIdHex(), run.SpanContext().SpanIdHex());
    span_ids.insert(sp.identity.SpanIdHex());
  }
  EXPECT_EQ(span_ids.size(), 4u);
  EXPECT_EQ(spans[2].name, "HTTP GET route not found");
  EXPECT_EQ(spans[2].status_code, 404);
  EXPECT_EQ(spans[2].status, telemetry::tracer::StatusCode::Unset);
  EXPECT_EQ(spans[3].status, telemetry::tracer::StatusCode::Error);
  for (const auto& l : s.logs->Lines()) EXPECT_EQ(l.trace_id, run_trace);
}

TEST(ServerSpan, LiveServerHandsTheRunSpanToEveryRequest) {
  ModuleStack s;
  const telemetry::tracer::Span run = telemetry::tracer::NewRootSpan("Run");
  {
    LiveServer server(s.router, run.Ctx());
    EXPECT_EQ(server.Request("GET", "/api/v1/info").status, 200);
    EXPECT_EQ(server.Request("GET", "/api/v1/info", {{"traceparent", kParent}}).status, 200);
  }
  const auto lines = s.logs->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].trace_id, run.SpanContext().TraceIdHex());
  EXPECT_EQ(lines[1].trace_id, "0af7651916cd43dd8448eb211c80319c");
}

}  // namespace
}  // namespace dbpg::telemetry_test
