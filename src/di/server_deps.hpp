#pragma once
// Builds every component the HTTP server needs, once, from the configuration:
// the rest service, the PostgreSQL use case, the module API and export
// handlers, process metrics and the middleware chain.

#include "config/config.hpp"
#include "http_server/http_server.hpp"

namespace dbpg::di {

http_server::Deps ServerDeps(const config::Config& cfg);

}  // namespace dbpg::di
