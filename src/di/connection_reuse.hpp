#pragma once
// The service's PostgreSQL connection cache: its limits from the database.*
// settings, and its figures on /metrics_v2.

#include <memory>

#include "config/config.hpp"
#include "postgres/driver/pooling/connection_cache.hpp"
#include "telemetry/router_prometheus/registry.hpp"

namespace dbpg::di {

// The cache's limits from the database.* settings of `cfg`.
postgres::driver::pooling::ReuseLimits ReuseLimitsOf(const config::Config& cfg);

// A cache with the limits of `cfg`; the one the service builds at its start.
std::shared_ptr<postgres::driver::pooling::ConnectionCache> ConnectionReuse(const config::Config& cfg);

// Reused, newly opened and idle connections of `cache`.
void RegisterConnectionMetrics(telemetry::router_prometheus::Registerer& registerer,
                               std::shared_ptr<postgres::driver::pooling::ConnectionCache> cache);

}  // namespace dbpg::di
