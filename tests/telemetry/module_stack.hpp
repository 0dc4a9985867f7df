#pragma once
// The module's global middleware chain in production order around a few
// stand-in routes, with a logger that records what it is given.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/span.hpp"
#include "http/recovery.hpp"
#include "http/router.hpp"
#include "telemetry/middleware/log_middleware.hpp"
#include "telemetry/middleware/system_log.hpp"
#include "telemetry/router_prometheus/metrics_factory.hpp"
#include "telemetry/tracer/provider.hpp"
#include "telemetry/tracer/server_span.hpp"

namespace dbpg::telemetry_test {

inline constexpr const char* kDsnBody =
    R"({"DSN":"postgres://ivan+petrov:s3cr%40t%3Apw@db.local:5432/sales?client_encoding=UTF8"})";

struct LogLine {
  bool error = false;
  std::string trace_id;
  std::string span_id;
  std::string text;
};

class RecordingLogger final : public telemetry::middleware::Logger {
 public:
  void InfolnWithCtx(const core::Context& ctx, const std::string& text) const override { Add(false, ctx, text); }
  void ErrorlnWithCtx(const core::Context& ctx, const std::string& text) const override { Add(true, ctx, text); }

  std::vector<LogLine> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void Add(bool error, const core::Context& ctx, const std::string& text) const {
    const core::SpanContext* span = core::SpanFrom(ctx);
    std::lock_guard lock(mu_);
    lines_.push_back({error, core::TraceIdHex(ctx), span ? span->SpanIdHex() : "", text});
  }

  mutable std::mutex mu_;
  mutable std::vector<LogLine> lines_;
};

// Keeps every ended span's name and identity.
class SpanRecorder final : public telemetry::tracer::SpanProcessor {
 public:
  struct Ended {
    std::string name;
    core::SpanContext identity;
    std::optional<core::SpanContext> parent;
    telemetry::tracer::StatusCode status;
    std::optional<std::int64_t> status_code;
  };

  void OnEnd(const telemetry::tracer::Span& span) override {
    std::optional<std::int64_t> code;
    if (const auto* v = span.FindAttribute("http.status_code")) code = std::get<std::int64_t>(*v);
    std::lock_guard lock(mu_);
    spans_.push_back({span.Name(), span.SpanContext(), span.Parent(), span.Status(), code});
  }

  std::vector<Ended> Spans() const {
    std::lock_guard lock(mu_);
    return spans_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Ended> spans_;
};

inline boost::asio::awaitable<void> Json(http::Exchange& ex, std::string body) {
  ex.JSON(200, body);
  co_return;
}

struct ModuleStack {
  std::shared_ptr<telemetry::router_prometheus::MetricsFactory> metrics;
  std::shared_ptr<RecordingLogger> logs = std::make_shared<RecordingLogger>();
  std::shared_ptr<SpanRecorder> spans = std::make_shared<SpanRecorder>();
  std::shared_ptr<http::Router> router = std::make_shared<http::Router>();

  explicit ModuleStack(bool with_response = false) {
    telemetry::tracer::InitTracer();
    telemetry::tracer::SetTracerProvider(
        std::make_shared<telemetry::tracer::TracerProvider>(telemetry::tracer::newResource(), spans));
    metrics = telemetry::router_prometheus::NewMetricsFactory(
        {telemetry::router_prometheus::WithTraceIDExemplar(),
         telemetry::router_prometheus::WithServiceName("database-postgres")});
    router->Use(telemetry::tracer::ServerSpanMiddleware("database-postgres"));
    router->Use(metrics->RequestSize());
    router->Use(metrics->RequestDuration());
    router->Use(metrics->ResponseSize());
    router->Use(metrics->RequestsTotal());
    router->Use(telemetry::middleware::LogMiddleware({.Logger = logs,
                                                      .Formatter = telemetry::middleware::formatter,
                                                      .SkipPaths = telemetry::middleware::kSkipPaths,
                                                      .WithResponse = with_response}));
    router->Use(http::RecoveryMiddleware());
    AddRoutes();
  }

 private:
  void AddRoutes() {
    router->GET("/api/health-check", [](http::Exchange& ex) { return Json(ex, R"({"version":"1.0.0","success":1})"); });
    router->GET("/api/v1/info", [](http::Exchange& ex) { return Json(ex, R"({"name":"database-postgres"})"); });
    router->GET("/api/v1/metrics", [](http::Exchange& ex) { return Json(ex, R"({"cpu":0,"memory":1.5})"); });
    router->POST("/api/v1/get-dsn", [](http::Exchange& ex) { return Json(ex, kDsnBody); });
    router->GET("/metrics_v2", metrics->Metrics());
    router->GET("/api/v1/panic", [](http::Exchange&) -> boost::asio::awaitable<void> {
      throw std::runtime_error("handler bug");
      co_return;
    });
    router->GET("/api/v1/raw", [](http::Exchange& ex) -> boost::asio::awaitable<void> {
      ex.WriteString("unseen;");
      ex.Write("seen");
      co_return;
    });
    router->GET("/api/v1/broken", [](http::Exchange& ex) -> boost::asio::awaitable<void> {
      ex.Errors().push_back(core::Error::New("write tcp: broken pipe"));
      ex.Errors().push_back(core::Error::New("second failure"));
      co_return;
    });
  }
};

}  // namespace dbpg::telemetry_test
