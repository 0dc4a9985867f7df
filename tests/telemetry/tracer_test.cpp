// Span identities, sampling and the service resource.

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "core/span.hpp"
#include "telemetry/tracer/ids.hpp"
#include "telemetry/tracer/provider.hpp"
#include "telemetry/tracer/resource.hpp"
#include "telemetry/tracer/traceparent.hpp"

namespace dbpg::telemetry::tracer {
namespace {

TEST(Ids, AreRandomAndNeverZero) {
  std::set<std::string> traces;
  std::set<std::string> spans;
  for (int i = 0; i < 1000; ++i) {
    core::SpanContext s;
    s.trace_id = NewTraceId();
    s.span_id = NewSpanId();
    ASSERT_TRUE(s.IsValid());
    traces.insert(s.TraceIdHex());
    spans.insert(s.SpanIdHex());
  }
  EXPECT_EQ(traces.size(), 1000u);
  EXPECT_EQ(spans.size(), 1000u);
}

TEST(Tracer, ChildrenKeepTraceAndSamplingOfTheirParent) {
  const Span run = NewRootSpan("Run");
  EXPECT_TRUE(run.SpanContext().IsValid());
  EXPECT_EQ(run.SpanContext().flags, kFlagSampled);
  EXPECT_FALSE(run.Parent().has_value());

  const Tracer t = GetTracer("test");
  const Span a = t.Start(run.Ctx(), "a", SpanKind::Server);
  const Span b = t.Start(run.Ctx(), "b", SpanKind::Server);
  EXPECT_EQ(a.SpanContext().TraceIdHex(), run.SpanContext().TraceIdHex());
  EXPECT_EQ(b.SpanContext().TraceIdHex(), run.SpanContext().TraceIdHex());
  EXPECT_NE(a.SpanContext().SpanIdHex(), b.SpanContext().SpanIdHex());
  EXPECT_NE(a.SpanContext().SpanIdHex(), run.SpanContext().SpanIdHex());
  ASSERT_TRUE(a.Parent().has_value());
  EXPECT_EQ(a.Parent()->SpanIdHex(), run.SpanContext().SpanIdHex());
  EXPECT_EQ(core::SpanFrom(a.Ctx())->SpanIdHex(), a.SpanContext().SpanIdHex());

  // A caller that did not sample: neither do we.
  auto remote = ParseTraceParent("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00");
  const Span c = t.Start(core::WithSpan(core::Context::Background(), *remote), "c");
  EXPECT_EQ(c.SpanContext().flags, 0);
  EXPECT_FALSE(c.SpanContext().remote);
  EXPECT_EQ(FormatTraceParent(c.SpanContext()).substr(0, 36), "00-4bf92f3577b34da6a3ce929d0e0e4736-");
}

TEST(Tracer, TwoRootsAreTwoTraces) {
  EXPECT_NE(NewRootSpan("Run").SpanContext().TraceIdHex(), NewRootSpan("Run").SpanContext().TraceIdHex());
}

TEST(Resource, ServiceAttributesWinOverDefaultsAndEnvironment) {
  ::setenv("OTEL_RESOURCE_ATTRIBUTES", "service.name=other,deployment.environment=st%20age", 1);
  ::setenv("OTEL_SERVICE_NAME", "also-other", 1);
  const Resource r = newResource();
  InitTracer();
  const Resource installed = GetTracerProvider()->GetResource();
  ::unsetenv("OTEL_RESOURCE_ATTRIBUTES");
  ::unsetenv("OTEL_SERVICE_NAME");

  for (const Resource* res : {&r, &installed}) {
    ASSERT_NE(res->Find("service.name"), nullptr);
    EXPECT_EQ(*res->Find("service.name"), "database-postgres");
    EXPECT_EQ(*res->Find("service.version"), "1.0.0");  // no module version set in this process
    EXPECT_EQ(*res->Find("deployment.environment"), "st age");
    EXPECT_NE(res->Find("telemetry.sdk.language"), nullptr);
    EXPECT_EQ(res->schema_url, "");  // the two schemas differ
  }
}

TEST(Resource, MergeReportsSchemaConflicts) {
  Resource a{{{"k", "1"}}, "s1"};
  Resource b{{{"k", "2"}, {"m", "3"}}, "s2"};
  bool conflict = false;
  const Resource m = Merge(a, b, &conflict);
  EXPECT_TRUE(conflict);
  EXPECT_EQ(*m.Find("k"), "2");
  EXPECT_EQ(m.schema_url, "");
  EXPECT_EQ(Merge(a, Resource{{}, ""}, &conflict).schema_url, "s1");
  EXPECT_FALSE(conflict);
}

}  // namespace
}  // namespace dbpg::telemetry::tracer
