#include "di/connection_reuse.hpp"

#include <algorithm>
#include <chrono>

#include "telemetry/router_prometheus/func_collector.hpp"

namespace dbpg::di {

std::shared_ptr<postgres::driver::ConnectionCache> ConnectionReuse(const config::Config& cfg) {
  constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 40;  // no overflow in the clock's units
  postgres::driver::ReuseLimits limits;
  limits.max_idle_per_key = cfg.database.max_idle_connections;
  limits.max_opened_per_key = cfg.database.max_opened_connections;
  limits.idle_timeout = std::chrono::seconds(std::min(cfg.database.idle_timeout, kMaxSeconds));
  limits.max_idle_total = static_cast<std::size_t>(std::max<std::int64_t>(cfg.database.max_idle_total, 0));
  limits.reauth_interval = std::chrono::seconds(std::min(cfg.database.reauth_interval, kMaxSeconds));
  limits.max_lifetime = std::chrono::seconds(std::min(cfg.database.max_lifetime, kMaxSeconds));
  return postgres::driver::ConnectionCache::New(limits);
}

void RegisterConnectionMetrics(telemetry::router_prometheus::Registerer& registerer,
                               std::shared_ptr<postgres::driver::ConnectionCache> cache) {
  using telemetry::router_prometheus::MetricType;
  auto counts = [cache = std::move(cache)] { return cache->Counts(); };
  registerer.MustRegister(telemetry::router_prometheus::NewFuncCollector({
      {"postgres_connections_reused_total", "PostgreSQL connections taken again from the idle ones.",
       MetricType::Counter, [counts] { return static_cast<double>(counts().reused); }},
      {"postgres_connections_opened_total", "PostgreSQL connections opened.", MetricType::Counter,
       [counts] { return static_cast<double>(counts().opened); }},
      {"postgres_connections_opened_tls_total", "PostgreSQL connections opened with TLS.", MetricType::Counter,
       [counts] { return static_cast<double>(counts().opened_tls); }},
      {"postgres_connections_idle", "PostgreSQL connections kept idle for reuse.", MetricType::Gauge,
       [counts] { return static_cast<double>(counts().idle); }},
  }));
}

}  // namespace dbpg::di
