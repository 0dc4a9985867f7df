/*
 * Holds the route table and turns it into router registrations. Each row carries a function that
 * picks its handlers out of Deps; RegisterRoutes calls it and skips the row when the chain comes
 * back empty. Wired decides that emptiness, so a missing handler simply leaves its route out.
 */
#include "http_server/routes.hpp"

namespace dbpg::http_server {

namespace {

// The set handlers of `chain`, or none when its last one (the route's own) is unset.
http::HandlersChain Wired(std::initializer_list<http::HandlerFunc> chain) {
  // Only the last handler decides: {middleware, unset} gives an empty chain, so a middleware never
  // stands alone on a route, while {unset, handler} gives {handler}. The size check comes first
  // because end() - 1 is not valid on an empty list.
  if (chain.size() == 0 || !*(chain.end() - 1)) return {};
  http::HandlersChain out;
  for (const auto& h : chain) {
    if (h) out.push_back(h);
  }
  return out;
}

http::HandlerFunc HealthCheck(const std::shared_ptr<health_check::Interface>& handler) {
  // A lambda around a null pointer would still count as set, so the route would be registered and
  // crash on its first request; an empty function makes Wired drop it. The lambda below holds its
  // own shared_ptr, which keeps the handler alive as long as the route.
  if (!handler) return {};
  return [handler](http::Exchange& c) { return handler->Check(c); };
}

using D = const Deps&;

// The two flags are reads_body, then documented, and are easy to swap. The lambdas capture
// nothing, so they convert to the plain function pointer in Route and the table can be constexpr.
constexpr Route kRoutes[] = {
    {"GET", "/api/health-check", false, true, [](D d) { return Wired({HealthCheck(d.HealthCheckHandler)}); }},
    {"GET", "/api/v1/metrics", false, true, [](D d) { return Wired({d.GetMetrics}); }},
    {"GET", "/api/v1/info", false, true, [](D d) { return Wired({d.ModuleApiHandler.Info}); }},
    {"POST", "/api/v1/get-columns", true, true, [](D d) { return Wired({d.ModuleApiHandler.GetColumns}); }},
    {"POST", "/api/v1/load-data", true, true,
     [](D d) {
       return Wired({d.ModuleApiHandler.LoadDataMiddleware, d.ModuleApiHandler.LoadData});
     }},
    {"POST", "/api/v1/dataset-list", true, true, [](D d) { return Wired({d.ModuleApiHandler.DatasetList}); }},
    {"POST", "/api/v1/dataset-table", true, true, [](D d) { return Wired({d.ModuleApiHandler.DatasetTable}); }},
    {"POST", "/api/v1/get-rows", true, true, [](D d) { return Wired({d.ModuleApiHandler.GetRows}); }},
    {"POST", "/api/v1/get-dsn", true, true, [](D d) { return Wired({d.ModuleApiHandler.GetDsn}); }},
    {"POST", "/api/v1/aggregate", true, true, [](D d) { return Wired({d.ModuleApiHandler.Aggregate}); }},
    {"POST", "/api/v1/count-aggregate", true, true, [](D d) { return Wired({d.ModuleApiHandler.CountAggregate}); }},
    {"POST", "/api/v1/table-list", true, true, [](D d) { return Wired({d.ModuleApiHandler.TableList}); }},
    {"GET", "/api/v1/aggregate-func-implemented", false, true,
     [](D d) { return Wired({d.ModuleApiHandler.AggregateFuncsImplemented}); }},
    {"POST", "/api/v1/export", true, true, [](D d) { return Wired({d.ExportApiHandler.Export}); }},
    {"POST", "/api/v1/archive", false, true, [](D d) { return Wired({d.ExportApiHandler.CreateArchive}); }},
    {"POST", "/api/v1/archive/:id/:page_name/export", true, true,
     [](D d) { return Wired({d.ExportApiHandler.ExportToArchive}); }},
    {"POST", "/api/v1/archive/:id/download", false, true,
     [](D d) { return Wired({d.ExportApiHandler.DownloadArchive}); }},
    {"POST", "/api/module/v1/check-connection", true, true,
     [](D d) { return Wired({d.ModuleApiHandler.CheckConnection}); }},
    // Beside the module API: not in its document.
    {"GET", "/metrics_v2", false, false, [](D d) { return Wired({d.MetricsExposition}); }},
    {"GET", "/swagger/*any", false, false, [](D d) { return Wired({d.ApiBrowser}); }},
};

}  // namespace

std::span<const Route> Routes() { return kRoutes; }

void RegisterRoutes(http::Router& router, const Deps& deps, std::span<const Route> routes) {
  for (const Route& r : routes) {
    // The chain is built once, at registration: changing deps afterwards does not alter a route's
    // handlers.
    auto chain = r.chain(deps);
    if (!chain.empty()) router.Handle(std::string(r.method), r.path, std::move(chain));
  }
}

}  // namespace dbpg::http_server
