#pragma once
// The module's HTTP server: listener, router with the global middleware chain
// and the route table. Handlers and middlewares of other packages are plugged
// in through Deps; an empty slot leaves its middleware out or its route
// unregistered (404). The routes themselves are listed in routes.cpp.

#include <functional>
#include <memory>

#include "http/exchange.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http_server/health_check/health_check.hpp"

namespace dbpg::http_server {

// Global middleware chain, outermost first; recovery always comes last.
struct Middlewares {
  http::HandlerFunc tracing;           // server span
  http::HandlerFunc request_size;      // http_request_size_bytes
  http::HandlerFunc request_duration;  // http_request_duration_seconds and http_server_request_duration_seconds
  http::HandlerFunc response_size;     // http_response_size_bytes
  http::HandlerFunc request_count;     // http_requests_total
  // Request logging (SystemLog), made with the log.with_response flag.
  std::function<http::HandlerFunc(bool with_response)> request_logging;
};

// Module API routes under "/api/v1" (check-connection under "/api/module/v1").
struct ModuleApiHandlers {
  http::HandlerFunc Info;
  http::HandlerFunc GetColumns;
  http::HandlerFunc LoadDataMiddleware;  // runs before LoadData when set
  http::HandlerFunc LoadData;
  http::HandlerFunc DatasetList;
  http::HandlerFunc DatasetTable;
  http::HandlerFunc GetRows;
  http::HandlerFunc GetDsn;
  http::HandlerFunc Aggregate;
  http::HandlerFunc CountAggregate;
  http::HandlerFunc TableList;
  http::HandlerFunc AggregateFuncsImplemented;
  http::HandlerFunc CheckConnection;
};

struct ExportApiHandlers {
  http::HandlerFunc Export;
  http::HandlerFunc CreateArchive;
  http::HandlerFunc ExportToArchive;
  http::HandlerFunc DownloadArchive;
};

struct Deps {
  std::shared_ptr<health_check::Interface> HealthCheckHandler = health_check::NewHandler();
  http::HandlerFunc GetMetrics;  // GET /api/v1/metrics
  ModuleApiHandlers ModuleApiHandler;
  ExportApiHandlers ExportApiHandler;
  http::HandlerFunc MetricsExposition;  // GET /metrics_v2
  http::HandlerFunc ApiBrowser;         // GET /swagger/*any
  Middlewares middlewares;
};

struct Options {
  http::ServerSettings server;
  bool log_with_response = false;  // request logs carry the response body
  Deps deps;
};

// Router with the global chain and every route of the table (routes.hpp)
// whose handler is set.
std::shared_ptr<http::Router> NewRouter(const Deps& deps, bool log_with_response);

// Serves on `io` (run by the caller's threads); blocking work goes to `blocking`.
std::shared_ptr<http::Server> NewServer(const Options& options, boost::asio::io_context& io,
                                        std::shared_ptr<core::BlockingPool> blocking);

}  // namespace dbpg::http_server
