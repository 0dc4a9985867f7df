#pragma once
// Builds every component the HTTP server needs, once, from the configuration:
// the rest service, the PostgreSQL use case, the module API and export
// handlers, process metrics and the middleware chain.

#include <memory>

#include "config/config.hpp"
#include "http_server/http_server.hpp"
#include "postgres/driver/link/connect_workers.hpp"

namespace dbpg::postgres::driver::pooling {
class ConnectionCache;
}

namespace dbpg::di {

// PostgreSQL connections look their hosts up, log in and cancel statements
// whose client has gone on the threads of `workers`; requests take their
// connections from `connections`, and /metrics_v2 shows its figures.
http_server::Deps ServerDeps(const config::Config& cfg, const postgres::driver::link::ConnectWorkers& workers,
                             const std::shared_ptr<postgres::driver::pooling::ConnectionCache>& connections);

}  // namespace dbpg::di
