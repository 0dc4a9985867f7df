// The metrics registry and its two exposition formats.

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "telemetry/router_prometheus/counter.hpp"
#include "telemetry/router_prometheus/exposition_text.hpp"
#include "telemetry/router_prometheus/histogram.hpp"
#include "telemetry/router_prometheus/negotiate.hpp"
#include "telemetry/router_prometheus/registry.hpp"
#include "telemetry/router_prometheus/summary.hpp"

namespace dbpg::telemetry::router_prometheus {
namespace {

std::string Text(const Gatherer& g) {
  auto families = g.Gather();
  EXPECT_TRUE(families.has_value()) << (families ? "" : families.error().What());
  return families ? EncodeText(*families) : "";
}

TEST(Registry, RejectsClashingAndInvalidRegistrations) {
  Registry r;
  ASSERT_TRUE(r.Register(NewCounterVec({"jobs_total", "Jobs.", {{"shard", "1"}}}, {"kind"})));

  auto again = r.Register(NewCounterVec({"jobs_total", "Jobs.", {{"shard", "1"}}}, {"kind"}));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().What().find("duplicate metrics collector registration attempted"), std::string::npos);
  EXPECT_THROW(r.MustRegister(NewCounterVec({"jobs_total", "Jobs.", {{"shard", "1"}}}, {"kind"})), std::logic_error);

  EXPECT_FALSE(r.Register(NewCounterVec({"jobs_total", "Other help.", {{"shard", "2"}}}, {"kind"})));
  EXPECT_FALSE(r.Register(NewCounterVec({"jobs_total", "Jobs.", {{"shard", "2"}}}, {"other"})));
  EXPECT_FALSE(r.Register(NewCounterVec({"jobs_total", "Jobs.", {}}, {"kind"})));
  // Same dimensions, other constant values: a separate set of series.
  EXPECT_TRUE(r.Register(NewCounterVec({"jobs_total", "Jobs.", {{"shard", "2"}}}, {"kind"})));

  EXPECT_FALSE(r.Register(NewCounterVec({"2bad", "x", {}}, {})));
  EXPECT_FALSE(r.Register(NewCounterVec({"ok_total", "x", {}}, {"__reserved"})));
  EXPECT_FALSE(r.Register(NewCounterVec({"ok_total", "x", {}}, {"a", "a"})));
  EXPECT_FALSE(r.Register(NewCounterVec({"ok_total", "x", {{"bad", "\xff"}}}, {})));
}

TEST(Registry, WrappedRegistererLabelsEverySeries) {
  auto registry = std::make_shared<Registry>();
  auto wrapped = WrapRegistererWith({{"service", "database-postgres"}}, registry);
  auto vec = NewCounterVec({"jobs_total", "Jobs.", {}}, {"kind"});
  wrapped->MustRegister(vec);
  vec->WithLabelValues({"b"})->Inc();
  vec->WithLabelValues({"a"})->Add(2.5);
  EXPECT_EQ(Text(*registry),
            "# HELP jobs_total Jobs.\n# TYPE jobs_total counter\n"
            "jobs_total{kind=\"a\",service=\"database-postgres\"} 2.5\n"
            "jobs_total{kind=\"b\",service=\"database-postgres\"} 1\n");
  // The wrapped label cannot be set twice.
  EXPECT_FALSE(wrapped->Register(NewCounterVec({"x_total", "x", {{"service", "y"}}}, {})));
  EXPECT_THROW(vec->WithLabelValues({"a", "b"}), std::invalid_argument);
  EXPECT_THROW(vec->WithLabelValues({"a"})->Add(-1), std::invalid_argument);
}

TEST(Exposition, TextFormatWritesHistogramsSummariesAndEscapes) {
  Registry r;
  HistogramOpts h;
  h.name = "latency_seconds";
  h.help = "Latency \\ with\nnewline.";
  h.buckets = ExponentialBuckets(0.1, 1.5, 5);
  auto hist = NewHistogramVec(h, {"path"});
  auto sum = NewSummaryVec({"size_bytes", "Sizes.", {}}, {"path"});
  r.MustRegister(hist);
  r.MustRegister(sum);
  hist->WithLabelValues({"/a\"b\\c\nd"})->Observe(0.15);
  hist->WithLabelValues({"/a\"b\\c\nd"})->Observe(0.16);
  hist->WithLabelValues({"/a\"b\\c\nd"})->Observe(7);
  sum->WithLabelValues({"/x"})->Observe(12);
  sum->WithLabelValues({"/x"})->Observe(30);

  const std::string l = "path=\"/a\\\"b\\\\c\\nd\"";
  EXPECT_EQ(Text(r),
            "# HELP latency_seconds Latency \\\\ with\\nnewline.\n# TYPE latency_seconds histogram\n"
            "latency_seconds_bucket{" +
                l +
                ",le=\"0.1\"} 0\n"
                "latency_seconds_bucket{" +
                l +
                ",le=\"0.15000000000000002\"} 1\n"
                "latency_seconds_bucket{" +
                l +
                ",le=\"0.22500000000000003\"} 2\n"
                "latency_seconds_bucket{" +
                l +
                ",le=\"0.3375\"} 2\n"
                "latency_seconds_bucket{" +
                l +
                ",le=\"0.5062500000000001\"} 2\n"
                "latency_seconds_bucket{" +
                l +
                ",le=\"+Inf\"} 3\n"
                "latency_seconds_sum{" +
                l +
                "} 7.31\n"
                "latency_seconds_count{" +
                l +
                "} 3\n"
                "# HELP size_bytes Sizes.\n# TYPE size_bytes summary\n"
                "size_bytes_sum{path=\"/x\"} 42\nsize_bytes_count{path=\"/x\"} 2\n");
}

TEST(Exposition, OpenMetricsCarriesExemplarsWhereTheFormatAllowsThem) {
  Registry r;
  HistogramOpts h;
  h.name = "latency_seconds";
  h.help = "Say \"hi\".";
  h.buckets = {1, 2};
  auto hist = NewHistogramVec(h, {});
  auto count = NewCounterVec({"requests_total", "Requests.", {}}, {});
  auto sum = NewSummaryVec({"size_bytes", "Sizes.", {}}, {});
  r.MustRegister(hist);
  r.MustRegister(count);
  r.MustRegister(sum);
  const Labels ex{{"traceID", "4bf92f3577b34da6a3ce929d0e0e4736"}};
  hist->WithLabelValues({})->ObserveWithExemplar(1.5, ex);
  hist->WithLabelValues({})->ObserveWithExemplar(9, ex);
  count->WithLabelValues({})->AddWithExemplar(1, ex);
  sum->WithLabelValues({})->ObserveWithExemplar(3, ex);
  // Too long for an exemplar: counted, exemplar kept from before.
  count->WithLabelValues({})->AddWithExemplar(1, {{"traceID", std::string(200, 'a')}});

  auto families = r.Gather();
  ASSERT_TRUE(families);
  const std::string om = EncodeOpenMetrics(*families);
  const std::string e = "# {traceID=\"4bf92f3577b34da6a3ce929d0e0e4736\"} ";
  EXPECT_NE(om.find("# HELP latency_seconds Say \\\"hi\\\".\n"), std::string::npos) << om;
  EXPECT_NE(om.find("latency_seconds_bucket{le=\"1\"} 0\n"), std::string::npos) << om;
  EXPECT_NE(om.find("latency_seconds_bucket{le=\"2\"} 1 " + e + "1.5 "), std::string::npos) << om;
  EXPECT_NE(om.find("latency_seconds_bucket{le=\"+Inf\"} 2 " + e + "9 "), std::string::npos) << om;
  EXPECT_NE(om.find("# TYPE requests counter\nrequests_total 2 " + e + "1 "), std::string::npos) << om;
  EXPECT_NE(om.find("size_bytes_sum 3\nsize_bytes_count 1\n"), std::string::npos) << om;
  EXPECT_TRUE(om.ends_with("\n# EOF\n")) << om;
  EXPECT_EQ(EncodeText(*families).find("traceID"), std::string::npos);
}

TEST(Exposition, FloatsUseTheShortestRoundTripForm) {
  EXPECT_EQ(FormatFloat(0.1 * 1.5), "0.15000000000000002");
  EXPECT_EQ(FormatFloat(1e21), "1e+21");
  EXPECT_EQ(FormatFloat(-0.5), "-0.5");
  EXPECT_EQ(FormatFloat(INFINITY), "+Inf");
  EXPECT_EQ(FormatFloat(-INFINITY), "-Inf");
  EXPECT_EQ(FormatFloat(NAN), "NaN");
}

TEST(Exposition, NegotiatesOnTheAcceptHeader) {
  struct Case {
    const char* accept;
    ExpositionFormat format;
    std::string_view content_type;
  };
  const Case cases[] = {
      {"", ExpositionFormat::Text, kTextContentType},
      {"text/plain", ExpositionFormat::Text, kTextContentType},
      {"application/openmetrics-text", ExpositionFormat::OpenMetrics, kOpenMetricsContentType},
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
       "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       ExpositionFormat::OpenMetrics, kOpenMetricsContentType},
      {"application/openmetrics-text; version=0.0.1", ExpositionFormat::OpenMetrics, kOpenMetrics001ContentType},
      {"text/plain;q=0.9,application/openmetrics-text;q=0.5", ExpositionFormat::Text, kTextContentType},
      {"application/openmetrics-text;version=9.9.9", ExpositionFormat::Text, kTextContentType},
      {"application/vnd.google.protobuf", ExpositionFormat::Text, kTextContentType},
  };
  for (const auto& c : cases) {
    const Negotiated n = Negotiate(c.accept);
    EXPECT_EQ(n.format, c.format) << c.accept;
    EXPECT_EQ(n.content_type, c.content_type) << c.accept;
  }
}

}  // namespace
}  // namespace dbpg::telemetry::router_prometheus
