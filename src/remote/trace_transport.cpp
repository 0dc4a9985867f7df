/*
 * Wraps a round-tripper so that each request runs inside its own client span. The span starts from
 * the request's context, and its own context goes into both the headers and the request before the
 * next layer is called. The outcome then sets the span's attributes and status before it ends.
 */
#include "remote/trace_transport.hpp"

#include <memory>

#include "telemetry/tracer/propagation.hpp"
#include "telemetry/tracer/provider.hpp"

namespace asio = boost::asio;

namespace dbpg::remote {

namespace {

constexpr const char* kTracerName = "remote";

// Lets the propagator write into an outbound request's headers.
class RequestHeaders final : public telemetry::tracer::TextMapWriter {
 public:
  explicit RequestHeaders(Headers& h) : headers_(h) {}
  void Set(std::string_view key, std::string value) override { headers_.Set(std::string(key), std::move(value)); }

 private:
  Headers& headers_;
};

asio::awaitable<core::Result<Response>> TraceRoundTrip(std::shared_ptr<const RoundTripper> next, Request req) {
  std::vector<telemetry::tracer::Attribute> attrs{{"http.method", req.method}, {"http.url", req.url}};
  telemetry::tracer::Span span =
      telemetry::tracer::GetTracer(kTracerName)
          .Start(req.ctx, "HTTP " + req.method, telemetry::tracer::SpanKind::Client, std::move(attrs));
  RequestHeaders carrier(req.headers);
  telemetry::tracer::Inject(span.Ctx(), carrier);
  req.ctx = span.Ctx();
  // The request is moved away here, so its headers and context must be complete by now and req
  // must not be read afterwards.
  auto resp = co_await (*next)(std::move(req));
  if (!resp) {
    span.SetStatus(telemetry::tracer::StatusCode::Error, resp.error().What());
  } else {
    span.SetAttribute("http.status_code", static_cast<std::int64_t>(resp->status_code));
    // Only server errors mark the span: a 404 is recorded just as a status code, a 503 also sets
    // the error status.
    if (resp->status_code >= 500) span.SetStatus(telemetry::tracer::StatusCode::Error);
  }
  span.End();
  co_return resp;
}

}  // namespace

RoundTripper NewTraceTransport(RoundTripper next) {
  // Each running coroutine holds its own reference, so next stays alive for a request in flight
  // even if the returned function is destroyed.
  auto shared = std::make_shared<const RoundTripper>(std::move(next));
  return [shared](Request req) { return TraceRoundTrip(shared, std::move(req)); };
}

}  // namespace dbpg::remote
