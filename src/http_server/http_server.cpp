#include "http_server/http_server.hpp"

#include "http/recovery.hpp"

namespace dbpg::http_server {

namespace {

void UseIfSet(http::Router& router, const http::HandlerFunc& middleware) {
  if (middleware) router.Use(middleware);
}

// Registers method+path when the last handler is set; unset leading handlers are skipped.
template <class Routes>
void Route(const Routes& routes, const char* method, std::string_view path,
           std::initializer_list<http::HandlerFunc> chain) {
  if (chain.size() == 0 || !*(chain.end() - 1)) return;
  http::HandlersChain handlers;
  for (const auto& h : chain) {
    if (h) handlers.push_back(h);
  }
  routes.Handle(method, path, std::move(handlers));
}

http::HandlerFunc HealthCheck(const std::shared_ptr<health_check::Interface>& handler) {
  if (!handler) return {};
  return [handler](http::Exchange& c) { return handler->Check(c); };
}

void RegisterModuleApi(const http::RouterGroup& v1, const ModuleApiHandlers& h) {
  Route(v1, "GET", "/info", {h.Info});
  Route(v1, "POST", "/get-columns", {h.GetColumns});
  Route(v1, "POST", "/load-data", {h.LoadDataMiddleware, h.LoadData});
  Route(v1, "POST", "/dataset-list", {h.DatasetList});
  Route(v1, "POST", "/dataset-table", {h.DatasetTable});
  Route(v1, "POST", "/get-rows", {h.GetRows});
  Route(v1, "POST", "/get-dsn", {h.GetDsn});
  Route(v1, "POST", "/aggregate", {h.Aggregate});
  Route(v1, "POST", "/count-aggregate", {h.CountAggregate});
  Route(v1, "POST", "/table-list", {h.TableList});
  Route(v1, "GET", "/aggregate-func-implemented", {h.AggregateFuncsImplemented});
}

void RegisterExportApi(const http::RouterGroup& v1, const ExportApiHandlers& h) {
  Route(v1, "POST", "/export", {h.Export});
  Route(v1, "POST", "/archive", {h.CreateArchive});
  Route(v1, "POST", "/archive/:id/:page_name/export", {h.ExportToArchive});
  Route(v1, "POST", "/archive/:id/download", {h.DownloadArchive});
}

}  // namespace

void RegisterHandlers(http::Router& router, const Deps& deps) {
  auto root = router.Group("/");
  Route(root, "GET", "/api/health-check", {HealthCheck(deps.HealthCheckHandler)});
  auto v1 = router.Group("/api/v1");
  Route(v1, "GET", "/metrics", {deps.GetMetrics});
  RegisterModuleApi(v1, deps.ModuleApiHandler);
  RegisterExportApi(v1, deps.ExportApiHandler);
  auto module_v1 = router.Group("/api/module/v1");
  Route(module_v1, "POST", "/check-connection", {deps.ModuleApiHandler.CheckConnection});
}

std::shared_ptr<http::Router> NewRouter(const Deps& deps, bool log_with_response) {
  auto router = std::make_shared<http::Router>();
  const Middlewares& m = deps.middlewares;
  UseIfSet(*router, m.tracing);
  UseIfSet(*router, m.request_size);
  UseIfSet(*router, m.request_duration);
  UseIfSet(*router, m.response_size);
  UseIfSet(*router, m.request_count);
  if (m.request_logging) UseIfSet(*router, m.request_logging(log_with_response));
  router->Use(http::RecoveryMiddleware());
  RegisterHandlers(*router, deps);
  auto root = router->Group("/");
  Route(root, "GET", "/metrics_v2", {deps.MetricsExposition});
  Route(root, "GET", "/swagger/*any", {deps.ApiBrowser});
  return router;
}

std::shared_ptr<http::Server> NewServer(const Options& options, boost::asio::io_context& io,
                                        std::shared_ptr<core::BlockingPool> blocking) {
  return std::make_shared<http::Server>(options.server, NewRouter(options.deps, options.log_with_response), io,
                                        std::move(blocking));
}

}  // namespace dbpg::http_server
