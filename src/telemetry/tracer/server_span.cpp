/*
 * Wraps the handling of a request in a server span. Serve takes the parent from the request
 * headers, starts the span, runs the rest of the chain and records the outcome. The order matters:
 * SetCtx comes before Next so that later handlers find the span in the context, and the outcome is
 * recorded before End, after which the span ignores changes.
 */
#include "telemetry/tracer/server_span.hpp"

#include <memory>

#include <fmt/format.h>

#include "telemetry/tracer/propagation.hpp"
#include "telemetry/tracer/provider.hpp"

namespace dbpg::telemetry::tracer {

namespace {

std::vector<Attribute> RequestAttributes(const http::Exchange& ex, const std::string& service_name) {
  const http::Request& req = ex.Req();
  std::vector<Attribute> attrs{
      {"http.method", req.method},     {"http.scheme", std::string("http")},   {"http.target", req.target},
      {"net.host.name", service_name}, {"net.sock.peer.addr", req.ClientIP()},
  };
  // Keeps what follows the slash: "HTTP/1.1" gives "1.1". Other protocol texts add no attribute.
  if (auto flavor = std::string_view(req.protocol); flavor.starts_with("HTTP/")) {
    attrs.push_back({"http.flavor", std::string(flavor.substr(5))});
  }
  if (auto agent = req.Header("User-Agent"); !agent.empty())
    attrs.push_back({"user_agent.original", std::string(agent)});
  if (!ex.FullPath().empty()) attrs.push_back({"http.route", ex.FullPath()});
  return attrs;
}

std::string ErrorsText(const std::vector<core::Error>& errors) {
  std::string out;
  for (std::size_t i = 0; i < errors.size(); ++i) out += fmt::format("Error #{:02}: {}\n", i + 1, errors[i].What());
  return out;
}

// A 4xx leaves the span status unset; 5xx and codes outside 100 to 599 set Error. Status 0 is such
// an error, but gets no http.status_code attribute.
void RecordResponse(Span& span, http::Exchange& ex) {
  const int status = ex.Status();
  if (status > 0) span.SetAttribute("http.status_code", static_cast<std::int64_t>(status));
  if (status < 100 || status >= 600) {
    span.SetStatus(StatusCode::Error, fmt::format("Invalid HTTP status code {}", status));
  } else if (status >= 500) {
    span.SetStatus(StatusCode::Error);
  }
  if (!ex.Errors().empty()) span.SetAttribute("router.errors", ErrorsText(ex.Errors()));
}

// service_name is passed by value so that the coroutine frame shares ownership across suspensions;
// ex is a plain reference and must outlive the awaitable.
boost::asio::awaitable<void> Serve(std::shared_ptr<const std::string> service_name, http::Exchange& ex) {
  const core::Context parent = Extract(ex.Ctx(), ex.Req().headers);
  std::string name = ex.FullPath().empty() ? fmt::format("HTTP {} route not found", ex.Req().method) : ex.FullPath();
  Span span = GetTracer(kServerTracerName)
                  .Start(parent, std::move(name), SpanKind::Server, RequestAttributes(ex, *service_name));
  ex.SetCtx(span.Ctx());
  co_await ex.Next();
  RecordResponse(span, ex);
  span.End();
}

}  // namespace

http::HandlerFunc ServerSpanMiddleware(std::string service_name) {
  auto name = std::make_shared<const std::string>(std::move(service_name));
  return [name](http::Exchange& ex) { return Serve(name, ex); };
}

}  // namespace dbpg::telemetry::tracer
