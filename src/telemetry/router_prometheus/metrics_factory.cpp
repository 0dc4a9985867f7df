/*
 * Builds the HTTP metrics and the middlewares that feed them. NewMetricsFactory settles the
 * options and registers the collectors; each MetricsFactory method then creates its metric,
 * registers it and returns a handler that shares ownership of it. Per request, the handler runs
 * the rest of the chain first, then works out label values and an optional exemplar and records
 * one observation. LabelNames and LabelValues must stay in step, since values are matched to names
 * by position.
 */
#include "telemetry/router_prometheus/metrics_factory.hpp"

#include <algorithm>
#include <chrono>

#include "core/span.hpp"
#include "telemetry/router_prometheus/counter.hpp"
#include "telemetry/router_prometheus/exposition_handler.hpp"
#include "telemetry/router_prometheus/histogram.hpp"
#include "telemetry/router_prometheus/http_labels.hpp"
#include "telemetry/router_prometheus/log_drops_collector.hpp"
#include "telemetry/router_prometheus/process_collector.hpp"
#include "telemetry/router_prometheus/summary.hpp"

namespace dbpg::telemetry::router_prometheus {

namespace {

// Pairs a metric with the options that supply its label values, so a handler stays usable after
// the factory is gone.
template <class Vec>
struct Instrument {
  std::shared_ptr<const options> opts;
  std::shared_ptr<Vec> vec;
};

std::vector<std::string> LabelNames(const options& o) {
  std::vector<std::string> names{"method", "code", "path"};
  // The map iterates in key order here and in LabelValues, which is what keeps extra names and
  // values aligned.
  for (const auto& [name, fn] : o.extraLabelsFromCtx) names.push_back(name);
  return names;
}

std::vector<std::string> LabelValues(const http::Exchange& ex, const options& o) {
  // The order must match LabelNames: method, code, path. The path is whatever FullPath returns,
  // with no folding as for the other two.
  std::vector<std::string> values{SanitizeMethod(ex.Req().method), SanitizeCode(ex.Status()), ex.FullPath()};
  for (const auto& [name, fn] : o.extraLabelsFromCtx) values.push_back(fn(ex));
  return values;
}

std::optional<Labels> ExemplarOf(const options& o, const http::Exchange& ex) {
  // The getter is optional, and calling an empty std::function would throw.
  return o.exemplarGetter ? o.exemplarGetter(ex.Ctx()) : std::nullopt;
}

// Overload for counters, which add; the template below serves histograms and summaries, which
// observe. Overload resolution prefers this one for a Counter.
void Record(Counter& c, double v, const std::optional<Labels>& exemplar) {
  exemplar ? c.AddWithExemplar(v, *exemplar) : c.Add(v);
}

template <class Observer>
void Record(Observer& o, double v, const std::optional<Labels>& exemplar) {
  exemplar ? o.ObserveWithExemplar(v, *exemplar) : o.Observe(v);
}

template <class Vec>
void RecordFor(const Instrument<Vec>& m, const http::Exchange& ex, double v) {
  // The child is looked up for every observation, and the temporary shared_ptr keeps it alive
  // until Record returns.
  Record(*m.vec->WithLabelValues(LabelValues(ex, *m.opts)), v, ExemplarOf(*m.opts, ex));
}

// The shared_ptr is taken by value so the coroutine frame owns the instrument across suspension.
// The exchange is only referenced and must outlive the coroutine.
boost::asio::awaitable<void> CountRequest(std::shared_ptr<const Instrument<CounterVec>> m, http::Exchange& ex) {
  // Awaited first so that the status label reflects what the chain produced. If the chain throws,
  // nothing is recorded.
  co_await ex.Next();
  RecordFor(*m, ex, 1);
}

// Both duration histograms from one measurement: the fixed one and the one
// whose buckets reach long streams.
struct DurationInstruments {
  Instrument<HistogramVec> fixed;
  Instrument<HistogramVec> wide;
};

boost::asio::awaitable<void> TimeRequest(std::shared_ptr<const DurationInstruments> m, http::Exchange& ex) {
  // A steady clock, so adjusting the wall time cannot distort the duration. The interval includes
  // time spent suspended.
  const auto start = std::chrono::steady_clock::now();
  co_await ex.Next();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Labels and exemplar are computed anew for each histogram, so the extra label functions and the
  // exemplar getter run twice per request.
  RecordFor(m->fixed, ex, seconds);
  RecordFor(m->wide, ex, seconds);
}

boost::asio::awaitable<void> SizeRequest(std::shared_ptr<const Instrument<SummaryVec>> m, http::Exchange& ex) {
  co_await ex.Next();
  RecordFor(*m, ex, static_cast<double>(ApproximateRequestSize(ex.Req())));
}

boost::asio::awaitable<void> SizeResponse(std::shared_ptr<const Instrument<SummaryVec>> m, http::Exchange& ex) {
  co_await ex.Next();
  // Nothing written yet counts as 0 bytes: a negative size would make the
  // summary's sum negative, which OpenMetrics forbids.
  RecordFor(*m, ex, static_cast<double>(std::max<std::int64_t>(ex.BodySize(), 0)));
}

template <class Vec, class Fn>
http::HandlerFunc Middleware(const std::shared_ptr<const options>& opts, std::shared_ptr<Vec> vec, Fn fn) {
  // Registration comes before vec is moved into the instrument, and a duplicate throws here,
  // before any handler exists.
  opts->registerer->MustRegister(vec);
  auto m = std::make_shared<const Instrument<Vec>>(Instrument<Vec>{opts, std::move(vec)});
  // The lambda hands fn its own copy of the pointer on every request; all requests share one
  // metric.
  return [m, fn](http::Exchange& ex) { return fn(m, ex); };
}

}  // namespace

Option WithServiceName(std::string name) {
  return [name = std::move(name)](options& o) { o.registererLabels.emplace_back("service", name); };
}

Option WithTraceIDExemplar() {
  return [](options& o) {
    o.exemplarGetter = [](const core::Context& ctx) -> std::optional<Labels> {
      return Labels{{"traceID", core::TraceIdHex(ctx)}};
    };
  };
}

http::HandlerFunc MetricsFactory::RequestsTotal() const {
  return Middleware(opts_,
                    NewCounterVec({kRequestsTotalName, "Tracks the number of HTTP requests.", {}}, LabelNames(*opts_)),
                    CountRequest);
}

http::HandlerFunc MetricsFactory::RequestDuration() const {
  HistogramOpts fixed;
  fixed.name = kRequestDurationName;
  fixed.help = "Tracks the latencies for HTTP requests.";
  // Five bounds, roughly 0.1, 0.15, 0.225, 0.34 and 0.51 seconds; slower requests land in +Inf.
  fixed.buckets = ExponentialBuckets(0.1, 1.5, 5);
  HistogramOpts wide;
  wide.name = kServerRequestDurationName;
  wide.help = "Duration of HTTP server requests.";
  wide.buckets = ServerDurationBuckets();
  // Both vectors are built before either is registered, so bad buckets throw without leaving a
  // registration behind.
  auto m = std::make_shared<const DurationInstruments>(DurationInstruments{
      {opts_, NewHistogramVec(fixed, LabelNames(*opts_))}, {opts_, NewHistogramVec(wide, LabelNames(*opts_))}});
  opts_->registerer->MustRegister(m->fixed.vec);
  opts_->registerer->MustRegister(m->wide.vec);
  return [m](http::Exchange& ex) { return TimeRequest(m, ex); };
}

std::vector<double> ServerDurationBuckets() {
  // Must stay strictly increasing, or the Histogram constructor throws when RequestDuration is
  // called.
  return {0.005, 0.01, 0.025, 0.05, 0.075, 0.1, 0.25, 0.5, 0.75, 1, 2.5, 5, 7.5, 10, 30, 60, 120, 300};
}

http::HandlerFunc MetricsFactory::RequestSize() const {
  return Middleware(opts_,
                    NewSummaryVec({kRequestSizeName, "Tracks the size of HTTP requests.", {}}, LabelNames(*opts_)),
                    SizeRequest);
}

http::HandlerFunc MetricsFactory::ResponseSize() const {
  return Middleware(opts_,
                    NewSummaryVec({kResponseSizeName, "Tracks the size of HTTP responses.", {}}, LabelNames(*opts_)),
                    SizeResponse);
}

http::HandlerFunc MetricsFactory::Metrics() const { return HandlerFor(opts_->gatherer, *opts_->registerer); }

std::shared_ptr<MetricsFactory> NewMetricsFactory(const std::vector<Option>& opts) {
  auto o = std::make_shared<options>();
  auto registry = std::make_shared<Registry>();
  o->registerer = registry;
  o->gatherer = registry;
  o->collectors = {NewProcessCollector(), NewRuntimeCollector(), NewLogDropsCollector()};
  // Options run after the defaults and before anything is registered, so they can replace the
  // registry or edit the collector list.
  for (const auto& apply : opts) apply(*o);
  // Wrapping must precede the registrations below, or the collectors would miss the constant
  // labels. The gatherer stays unwrapped.
  if (!o->registererLabels.empty()) o->registerer = WrapRegistererWith(o->registererLabels, o->registerer);
  for (const auto& c : o->collectors) o->registerer->MustRegister(c);
  // The wrapped registerer becomes the default, so metrics registered through it carry the same
  // constant labels.
  if (o->makeRegistryDefault) SetDefaultRegistry(o->registerer, o->gatherer);
  return std::make_shared<MetricsFactory>(std::move(o));
}

}  // namespace dbpg::telemetry::router_prometheus
