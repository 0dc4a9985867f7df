/*
 * Builds the router and the server around it. NewServer passes its dependencies to NewRouter,
 * which installs the global middlewares that are set, then recovery, then the routes.
 */
#include "http_server/http_server.hpp"

#include "http/recovery.hpp"
#include "http_server/routes.hpp"

namespace dbpg::http_server {

namespace {

void UseIfSet(http::Router& router, const http::HandlerFunc& middleware) {
  if (middleware) router.Use(middleware);
}

}  // namespace

std::shared_ptr<http::Router> NewRouter(const Deps& deps, bool log_with_response) {
  auto router = std::make_shared<http::Router>();
  const Middlewares& m = deps.middlewares;
  UseIfSet(*router, m.tracing);
  UseIfSet(*router, m.request_size);
  UseIfSet(*router, m.request_duration);
  UseIfSet(*router, m.response_size);
  UseIfSet(*router, m.request_count);
  // Two checks are needed: this slot is a factory, and calling an empty std::function throws
  // std::bad_function_call, while UseIfSet covers a factory that returns an empty handler.
  if (m.request_logging) UseIfSet(*router, m.request_logging(log_with_response));
  router->Use(http::RecoveryMiddleware());
  RegisterRoutes(*router, deps);
  return router;
}

std::shared_ptr<http::Server> NewServer(const Options& options, boost::asio::io_context& io,
                                        std::shared_ptr<core::BlockingPool> blocking) {
  return std::make_shared<http::Server>(options.server, NewRouter(options.deps, options.log_with_response), io,
                                        std::move(blocking));
}

}  // namespace dbpg::http_server
