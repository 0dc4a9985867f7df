/*
 * Turns the database settings into the limits of a connection cache, builds the cache and
 * publishes its figures. The limits are worked out once, before the cache is built, whereas the
 * metrics hold callbacks that ask the cache for its counts when called.
 */
#include "di/connection_reuse.hpp"

#include <algorithm>
#include <chrono>

#include "telemetry/router_prometheus/func_collector.hpp"

namespace dbpg::di {

namespace {

// Ten years stand for "for good": a longer setting would overflow the clock's
// units (nanoseconds) on the way.
constexpr std::int64_t kLongestSeconds = std::int64_t{10} * 365 * 24 * 3600;

// Caps from above only: 400000000 becomes 315360000, while zero and negative values pass through
// unchanged.
std::chrono::seconds Seconds(std::int64_t s) { return std::chrono::seconds(std::min(s, kLongestSeconds)); }

}  // namespace

postgres::driver::pooling::ReuseLimits ReuseLimitsOf(const config::Config& cfg) {
  postgres::driver::pooling::ReuseLimits limits;
  limits.max_idle_per_key = cfg.database.max_idle_connections;
  limits.max_opened_per_key = cfg.database.max_opened_connections;
  limits.idle_timeout = Seconds(cfg.database.idle_timeout);
  // Raised to 0 before the cast, because -1 cast directly would become the largest std::size_t.
  limits.max_idle_total = static_cast<std::size_t>(std::max<std::int64_t>(cfg.database.max_idle_total, 0));
  limits.reauth_interval = Seconds(cfg.database.reauth_interval);
  limits.max_lifetime = Seconds(cfg.database.max_lifetime);
  return limits;
}

std::shared_ptr<postgres::driver::pooling::ConnectionCache> ConnectionReuse(const config::Config& cfg) {
  return postgres::driver::pooling::ConnectionCache::New(ReuseLimitsOf(cfg));
}

void RegisterConnectionMetrics(telemetry::router_prometheus::Registerer& registerer,
                               std::shared_ptr<postgres::driver::pooling::ConnectionCache> cache) {
  using telemetry::router_prometheus::MetricType;
  // The lambda owns a share of the cache and each metric below holds a copy of the lambda, so the
  // cache lives at least as long as those callbacks. Each callback takes its own Counts(), so the
  // four figures need not come from the same instant.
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
