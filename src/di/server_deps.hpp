#pragma once
// Builds every component the HTTP server needs, once, from the configuration:
// the rest service, the PostgreSQL use case, the module API and export
// handlers, process metrics and the middleware chain.

#include <memory>

#include "config/config.hpp"
#include "http_server/http_server.hpp"
#include "postgres/driver/cancel_request.hpp"

namespace dbpg::postgres::driver {
class ConnectionCache;
}

namespace dbpg::di {

// Statements whose client has gone are cancelled through `cancels`; requests
// take their PostgreSQL connections from `connections`, and /metrics_v2 shows
// its figures.
http_server::Deps ServerDeps(const config::Config& cfg, std::shared_ptr<postgres::driver::CancelRequests> cancels,
                             const std::shared_ptr<postgres::driver::ConnectionCache>& connections);

}  // namespace dbpg::di
