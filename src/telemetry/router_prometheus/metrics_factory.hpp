#pragma once
// The HTTP metrics of the router: four middlewares (the duration one records
// two histograms) recording into one registry, and the /metrics_v2 handler that exposes it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "http/exchange.hpp"
#include "telemetry/router_prometheus/collector.hpp"
#include "telemetry/router_prometheus/registry.hpp"

namespace dbpg::telemetry::router_prometheus {

inline constexpr const char* kRequestsTotalName = "http_requests_total";
inline constexpr const char* kRequestDurationName = "http_request_duration_seconds";
// The same latencies with buckets from 5 ms to 5 minutes, so that slow
// requests and long streams show in quantiles.
inline constexpr const char* kServerRequestDurationName = "http_server_request_duration_seconds";
inline constexpr const char* kRequestSizeName = "http_request_size_bytes";
inline constexpr const char* kResponseSizeName = "http_response_size_bytes";

struct options {
  // Labels of the exemplar of an observation in this request context; none: record plainly.
  std::function<std::optional<Labels>(const core::Context&)> exemplarGetter;
  // Extra variable labels, after method, code and path, valued per request.
  std::map<std::string, std::function<std::string(const http::Exchange&)>> extraLabelsFromCtx;
  std::vector<std::shared_ptr<const Collector>> collectors;
  Labels registererLabels;  // constant labels of everything registered
  std::shared_ptr<Registerer> registerer;
  std::shared_ptr<Gatherer> gatherer;
  bool makeRegistryDefault = true;
};

using Option = std::function<void(options&)>;

// Adds the constant label service=<name>.
Option WithServiceName(std::string name);
// Exemplar {"traceID": trace id of the request's span} (32 zeros without one).
Option WithTraceIDExemplar();

class MetricsFactory {
 public:
  explicit MetricsFactory(std::shared_ptr<const options> opts) : opts_(std::move(opts)) {}

  // Each call creates and registers its metric (a second call is a duplicate
  // registration: std::logic_error) and returns the middleware recording it
  // after the rest of the chain has run.
  [[nodiscard]] http::HandlerFunc RequestsTotal() const;
  // Registers and records both duration histograms.
  [[nodiscard]] http::HandlerFunc RequestDuration() const;
  [[nodiscard]] http::HandlerFunc RequestSize() const;
  [[nodiscard]] http::HandlerFunc ResponseSize() const;
  // The handler of GET /metrics_v2.
  [[nodiscard]] http::HandlerFunc Metrics() const;

  // Where metrics are registered (with the constant labels) and gathered from.
  [[nodiscard]] const std::shared_ptr<Registerer>& GetRegisterer() const { return opts_->registerer; }
  [[nodiscard]] const std::shared_ptr<Gatherer>& GetGatherer() const { return opts_->gatherer; }

 private:
  std::shared_ptr<const options> opts_;
};

// Upper bounds of http_server_request_duration_seconds, in seconds.
std::vector<double> ServerDurationBuckets();

// Defaults (a new registry, the process and runtime collectors, no exemplars,
// made the process default), then the options in order; registers the
// collectors (a failure throws std::logic_error: fatal at start-up).
std::shared_ptr<MetricsFactory> NewMetricsFactory(const std::vector<Option>& opts = {});

}  // namespace dbpg::telemetry::router_prometheus
