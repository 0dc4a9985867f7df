// W3C trace context and baggage: what is accepted from callers and what is
// sent on.

#include <map>

#include <gtest/gtest.h>

#include "core/span.hpp"
#include "telemetry/tracer/baggage.hpp"
#include "telemetry/tracer/propagation.hpp"
#include "telemetry/tracer/provider.hpp"
#include "telemetry/tracer/trace_state.hpp"
#include "telemetry/tracer/traceparent.hpp"

namespace dbpg::telemetry::tracer {
namespace {

constexpr const char* kTraceId = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr const char* kSpanId = "00f067aa0ba902b7";

struct ParentCase {
  const char* name;
  std::string header;
  bool valid;
  std::uint8_t flags = 0;
};

TEST(TraceParent, FollowsTheW3CRules) {
  const std::string ok = std::string("00-") + kTraceId + "-" + kSpanId + "-01";
  const std::vector<ParentCase> cases{
      {"valid sampled", ok, true, 1},
      {"valid not sampled", std::string("00-") + kTraceId + "-" + kSpanId + "-00", true, 0},
      {"unknown flags keep only sampled", std::string("00-") + kTraceId + "-" + kSpanId + "-09", true, 1},
      {"surrounding blanks and tabs", " \t" + ok + " ", true, 1},
      {"version 00 one char too long", ok + "0", false},
      {"version 00 with a trailing field", ok + "-00", false},
      {"one char too short", ok.substr(0, 54), false},
      {"empty", "", false},
      {"all-zero trace id", std::string("00-") + std::string(32, '0') + "-" + kSpanId + "-01", false},
      {"all-zero span id", std::string("00-") + kTraceId + "-" + std::string(16, '0') + "-01", false},
      {"version ff", std::string("ff-") + kTraceId + "-" + kSpanId + "-01", false},
      {"upper-case trace id", std::string("00-4BF92F3577B34DA6A3CE929D0E0E4736-") + kSpanId + "-01", false},
      {"upper-case span id", std::string("00-") + kTraceId + "-00F067AA0BA902B7-01", false},
      {"upper-case flags", std::string("00-") + kTraceId + "-" + kSpanId + "-0A", false},
      {"upper-case version", std::string("0A-") + kTraceId + "-" + kSpanId + "-01", false},
      {"non-hex in trace id", std::string("00-4bf92f3577b34da6a3ce929d0e0e473g-") + kSpanId + "-01", false},
      {"wrong separator", std::string("00_") + kTraceId + "-" + kSpanId + "-01", false},
      {"future version, same layout", std::string("cc-") + kTraceId + "-" + kSpanId + "-01", true, 1},
      {"future version, more fields", std::string("cc-") + kTraceId + "-" + kSpanId + "-01-what-the-future-holds", true,
       1},
      {"future version, no separator after flags", std::string("cc-") + kTraceId + "-" + kSpanId + "-01x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto span = ParseTraceParent(c.header);
    ASSERT_EQ(span.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(span->TraceIdHex(), kTraceId);
    EXPECT_EQ(span->SpanIdHex(), kSpanId);
    EXPECT_EQ(span->flags, c.flags);
    EXPECT_TRUE(span->remote);
  }
}

TEST(TraceState, KeepsValidListsAndRejectsBrokenOnes) {
  EXPECT_EQ(ParseTraceState("rojo=00f067aa0ba902b7, congo=t61rcWkgMzE ,,"), "rojo=00f067aa0ba902b7,congo=t61rcWkgMzE");
  EXPECT_EQ(ParseTraceState("fw529a3039@dt=ok,a-b_c*d/e=1"), "fw529a3039@dt=ok,a-b_c*d/e=1");
  EXPECT_EQ(ParseTraceState(""), "");
  for (const char* bad : {"Rojo=1", "rojo=1,rojo=2", "rojo", "rojo=", "rojo=a,b", "1abc=1", "rojo=has=eq"}) {
    EXPECT_FALSE(ParseTraceState(bad).has_value()) << bad;
  }
  std::string many;
  for (int i = 0; i < 33; ++i) many += (i ? "," : "") + std::string("k") + std::to_string(i) + "=v";
  EXPECT_FALSE(ParseTraceState(many).has_value());
}

TEST(Baggage, ParsesMembersAndRoundTrips) {
  auto b = ParseBaggage("userId=alice, serverNode = DF%2028 ;prop1;p2=v,isProduction=false");
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->members.size(), 3u);
  EXPECT_EQ(b->members[1].key, "serverNode");
  EXPECT_EQ(b->members[1].value, "DF 28");
  EXPECT_EQ(b->members[1].properties, ";prop1;p2=v");
  EXPECT_EQ(FormatBaggage(*b), "userId=alice,serverNode=DF%2028;prop1;p2=v,isProduction=false");

  for (const char* bad : {"novalue", "=v", "k=v,,k2=v", "k=%zz", "k=a b", "k=v;=x"}) {
    EXPECT_FALSE(ParseBaggage(bad).has_value()) << bad;
  }
  std::string many;
  for (int i = 0; i < 181; ++i) many += (i ? "," : "") + std::string("k") + std::to_string(i) + "=v";
  EXPECT_FALSE(ParseBaggage(many).has_value());
}

class Propagation : public ::testing::Test {
 protected:
  void SetUp() override { InitTracer(); }
};

TEST_F(Propagation, ExtractsParentStateAndBaggage) {
  const Headers headers{{"TraceParent", std::string("00-") + kTraceId + "-" + kSpanId + "-01"},
                        {"tracestate", "rojo=1"},
                        {"tracestate", "congo=2"},
                        {"baggage", "user=alice"}};
  const core::Context ctx = Extract(core::Context::Background(), headers);
  const core::SpanContext* span = core::SpanFrom(ctx);
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(span->TraceIdHex(), kTraceId);
  EXPECT_EQ(span->trace_state, "rojo=1,congo=2");
  ASSERT_NE(BaggageFrom(ctx), nullptr);
  EXPECT_EQ(BaggageFrom(ctx)->members.at(0).value, "alice");
}

TEST_F(Propagation, InvalidOrAmbiguousParentsLeaveTheContextAlone) {
  const core::Context base = core::WithSpan(core::Context::Background(), NewRootSpan("Run").SpanContext());
  const std::string ok = std::string("00-") + kTraceId + "-" + kSpanId + "-01";
  const std::vector<Headers> cases{
      {{"traceparent", std::string("ff-") + kTraceId + "-" + kSpanId + "-01"}},
      {{"traceparent", ok}, {"traceparent", ok}},
      {{"tracestate", "rojo=1"}},
  };
  for (const auto& headers : cases) {
    const core::Context ctx = Extract(base, headers);
    EXPECT_EQ(core::TraceIdHex(ctx), core::TraceIdHex(base));
  }
  // A broken tracestate is dropped, the parent is kept.
  const core::Context ctx = Extract(base, {{"traceparent", ok}, {"tracestate", "Bad=1"}});
  EXPECT_EQ(core::TraceIdHex(ctx), kTraceId);
  EXPECT_EQ(core::SpanFrom(ctx)->trace_state, "");
}

TEST_F(Propagation, InjectWritesTheCurrentSpanForOutboundCalls) {
  const Headers incoming{{"traceparent", std::string("00-") + kTraceId + "-" + kSpanId + "-00"},
                         {"tracestate", "rojo=1"},
                         {"baggage", "k=a%2Cb"}};
  const core::Context parent = Extract(core::Context::Background(), incoming);
  const Span child = GetTracer("test").Start(parent, "call", SpanKind::Client);

  Headers out{{"TRACEPARENT", "stale"}, {"Accept", "application/json"}};
  Inject(child.Ctx(), out);
  std::map<std::string, std::string> by_name(out.begin(), out.end());
  EXPECT_FALSE(by_name.contains("TRACEPARENT"));
  EXPECT_EQ(by_name.at("traceparent"), std::string("00-") + kTraceId + "-" + child.SpanContext().SpanIdHex() + "-00");
  EXPECT_EQ(by_name.at("tracestate"), "rojo=1");
  EXPECT_EQ(by_name.at("baggage"), "k=a%2Cb");
  EXPECT_EQ(by_name.at("Accept"), "application/json");

  Headers none;
  Inject(core::Context::Background(), none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace dbpg::telemetry::tracer
