/*
 * Serves gathered metrics over HTTP and counts failed gathers. HandlerFor creates and registers
 * the error counter, then returns a handler that shares one Exposition among requests; Serve
 * gathers, negotiates the format, encodes and writes the answer.
 */
#include "telemetry/router_prometheus/exposition_handler.hpp"

#include "observability/system_logger.hpp"
#include "telemetry/router_prometheus/counter.hpp"
#include "telemetry/router_prometheus/exposition_text.hpp"
#include "telemetry/router_prometheus/negotiate.hpp"

namespace dbpg::telemetry::router_prometheus {

namespace {

struct Exposition {
  std::shared_ptr<const Gatherer> gatherer;
  std::shared_ptr<Counter> gathering_errors;
};

// Takes the shared pointer by value, so the coroutine itself keeps the gatherer and counter alive.
boost::asio::awaitable<void> Serve(std::shared_ptr<const Exposition> e, http::Exchange& ex) {
  auto families = e->gatherer->Gather();
  if (!families) {
    // The gather has already failed here, so this error can show up only in a later scrape.
    e->gathering_errors->Inc();
    observability::Logger().ErrorfWithCtx(ex.Ctx(), "router_prometheus Metrics Gather failed: {}",
                                          families.error().What());
    ex.SetStatus(500);
    ex.SetHeader("Content-Type", "text/plain; charset=utf-8");
    ex.Write("An error has occurred while serving metrics:\n\n" + families.error().What());
    co_return;
  }
  const Negotiated n = Negotiate(ex.Req().Header("Accept"));
  // The whole body is encoded in memory before the status is set.
  std::string body = n.format == ExpositionFormat::OpenMetrics ? EncodeOpenMetrics(*families) : EncodeText(*families);
  ex.SetStatus(200);
  ex.SetHeader("Content-Type", std::string(n.content_type));
  ex.Write(body);
  co_return;
}

}  // namespace

http::HandlerFunc HandlerFor(std::shared_ptr<const Gatherer> gatherer, Registerer& registerer) {
  auto errors = NewCounterVec(
      {kHandlerErrorsName, "Total number of internal errors encountered by the metrics handler.", {}}, {"cause"});
  // The "gathering" counter is looked up once here and kept, so Serve needs no label lookup when a
  // gather fails.
  auto e = std::make_shared<Exposition>(Exposition{std::move(gatherer), errors->WithLabelValues({"gathering"})});
  // Encoding writes to memory and cannot fail; its series still shows 0.
  errors->WithLabelValues({"encoding"});
  registerer.MustRegister(errors);
  return [e = std::shared_ptr<const Exposition>(e)](http::Exchange& ex) { return Serve(e, ex); };
}

}  // namespace dbpg::telemetry::router_prometheus
