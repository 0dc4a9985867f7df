#pragma once
// The process's PostgreSQL connection cache: its limits from the database.*
// settings, and its figures on /metrics_v2.

#include <memory>

#include "config/config.hpp"
#include "postgres/driver/connection_cache.hpp"
#include "telemetry/router_prometheus/registry.hpp"

namespace dbpg::di {

// The process cache, configured from `cfg`.
std::shared_ptr<postgres::driver::ConnectionCache> ConnectionReuse(const config::Config& cfg);

// Reused, newly opened and idle connections of the process cache.
void RegisterConnectionMetrics(telemetry::router_prometheus::Registerer& registerer);

}  // namespace dbpg::di
