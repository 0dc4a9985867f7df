/*
 * Assembles what the HTTP server needs in one pass: the use case both APIs share, the handlers
 * bound to it, the metrics and the middleware chain. As a last step it builds a router from the
 * result and compares its routes with the API document. Results that report a failure are turned
 * into std::runtime_error by MustBuild, so the caller gets either complete dependencies or an
 * exception.
 */
#include "di/server_deps.hpp"

#include <stdexcept>

#include "api/export_api/export_handler.hpp"
#include "api/plugin_api/plugin_handler.hpp"
#include "config/constants.hpp"
#include "di/connection_reuse.hpp"
#include "di/route_check.hpp"
#include "di/session_options.hpp"
#include "di/use_case_deps.hpp"
#include "postgres/driver/link/address_policy.hpp"
#include "postgres/service/plugin_service.hpp"
#include "postgres/use_case/use_case.hpp"
#include "process_metrics/handler.hpp"
#include "process_metrics/service.hpp"
#include "rest_service/service.hpp"
#include "swagger/doc.hpp"
#include "swagger/handler.hpp"
#include "telemetry/middleware/system_log.hpp"
#include "telemetry/router_prometheus/metrics_factory.hpp"
#include "telemetry/tracer/server_span.hpp"

namespace dbpg::di {

namespace {

// Binds the one handler to each of its methods. A route function left out here shows up in the
// route check at the end of ServerDeps, not at compile time.
http_server::ModuleApiHandlers ModuleApi(const std::shared_ptr<api::plugin_api::Handler>& h) {
  using api::plugin_api::Func;
  using H = api::plugin_api::Handler;
  http_server::ModuleApiHandlers m;
  m.Info = Func(h, &H::Info);
  m.GetColumns = Func(h, &H::GetColumns);
  m.LoadDataMiddleware = Func(h, &H::LoadDataMiddleware);
  m.LoadData = Func(h, &H::LoadData);
  m.DatasetList = Func(h, &H::DatasetList);
  m.DatasetTable = Func(h, &H::DatasetTable);
  m.GetRows = Func(h, &H::GetRows);
  m.GetDsn = Func(h, &H::GetDsn);
  m.Aggregate = Func(h, &H::Aggregate);
  m.CountAggregate = Func(h, &H::CountAggregate);
  m.TableList = Func(h, &H::TableList);
  m.AggregateFuncsImplemented = Func(h, &H::AggregateFuncsImplemented);
  m.CheckConnection = Func(h, &H::CheckConnection);
  return m;
}

http_server::ExportApiHandlers ExportApi(const std::shared_ptr<api::export_api::Handler>& h) {
  using api::export_api::Func;
  using H = api::export_api::Handler;
  // Values are matched to fields by position, so their order must follow the declaration of
  // ExportApiHandlers.
  return {Func(h, &H::Export), Func(h, &H::CreateArchive), Func(h, &H::ExportToArchive), Func(h, &H::DownloadArchive)};
}

// One metrics factory per router: each metric registers once.
http_server::Middlewares Chain(telemetry::router_prometheus::MetricsFactory& f) {
  // Fills slots by name; the order of these assignments does not decide the order in which the
  // middlewares run.
  http_server::Middlewares m;
  m.tracing = telemetry::tracer::ServerSpanMiddleware(std::string(config::kServiceName));
  m.request_size = f.RequestSize();
  m.request_duration = f.RequestDuration();
  m.response_size = f.ResponseSize();
  m.request_count = f.RequestsTotal();
  m.request_logging = telemetry::middleware::SystemLog;
  return m;
}

// A component that cannot be built, or a route left without its handler or
// its description, ends the start (the caller reports it and exits non-zero).
void MustBuild(const core::Result<void>& built) {
  // The common prefix goes on here, so callers add only what is particular to them, such as the
  // name of a setting.
  if (!built) throw std::runtime_error(built.error().Wrap("di ServerDeps failed").What());
}

http::HandlerFunc ApiBrowser() {
  auto handler = swagger::NewHandler();
  // MustBuild takes a Result<void>, so just the error is handed over. Once it returns, `handler`
  // is known to hold a value and can be dereferenced below.
  MustBuild(handler ? core::Result<void>{} : core::Fail(handler.error()));
  return std::move(*handler);
}

// What the operator's database.* settings ask of every request's connections;
// a range list that cannot be read ends the start.
postgres::service::ConnectSettings ConnectSettingsOf(const config::Config& cfg) {
  auto denied = postgres::driver::link::AddressPolicy::Parse(cfg.database.denied_networks);
  // Wrapped with the setting's name, so the operator can tell which entry of the configuration to
  // correct.
  MustBuild(denied ? core::Result<void>{} : core::Fail(denied.error().Wrap("database.denied_networks")));
  postgres::service::ConnectSettings settings;
  settings.ssl.root_cert = cfg.database.ssl_root_cert;
  settings.allow_unix_sockets = cfg.database.allow_unix_sockets;
  // With no ranges configured `denied` keeps its default. Otherwise the parsed policy is moved
  // into a shared constant object, so it can be handed around without being parsed again or
  // changed.
  if (!denied->Empty())
    settings.denied = std::make_shared<const postgres::driver::link::AddressPolicy>(std::move(*denied));
  settings.session = SessionOptionsOf(cfg);
  return settings;
}

// The PostgreSQL use case. It is given the storage client and the HTTP client
// service like every data source, and needs neither; they stay alive with it.
std::shared_ptr<plugin_use_case::Interface> providePluginUseCase(
    Deps deps, const config::Config& cfg, postgres::driver::link::ConnectWorkers workers,
    std::shared_ptr<postgres::driver::pooling::ConnectionCache> connections) {
  // `workers` and `connections` are this function's own copies, so moving them on leaves the
  // caller's untouched.
  std::shared_ptr<plugin_use_case::Interface> use_case =
      postgres::use_case::NewUseCase(postgres::service::NewPluginService(
          std::move(workers), postgres::service::kConnectWait, std::move(connections), ConnectSettingsOf(cfg)));
  // Puts the clients and the use case under one owner. The members of a pair are destroyed in
  // reverse order, so the use case is let go before the clients.
  auto held = std::make_shared<std::pair<Deps, std::shared_ptr<plugin_use_case::Interface>>>(std::move(deps), use_case);
  // This shared_ptr points at the use case but counts references on the pair. The clients
  // therefore live until the last holder of the use case is gone, though callers see a plain
  // Interface pointer.
  return {held, held->second.get()};
}

}  // namespace

http_server::Deps ServerDeps(const config::Config& cfg, const postgres::driver::link::ConnectWorkers& workers,
                             const std::shared_ptr<postgres::driver::pooling::ConnectionCache>& connections) {
  // One rest service is shared by the module API, the export API and the process metrics handler.
  auto rest = rest_service::NewRestService();
  // Both API handlers get this same use case, and through it the same connection cache.
  std::shared_ptr<plugin_use_case::Interface> use_case =
      providePluginUseCase(UseCaseDeps(cfg), cfg, workers, connections);

  http_server::Deps deps;
  deps.ModuleApiHandler = ModuleApi(api::plugin_api::NewHandler(rest, use_case));
  deps.ExportApiHandler = ExportApi(api::export_api::NewHandler(rest, use_case));
  deps.GetMetrics = process_metrics::GetMetricsFunc(process_metrics::NewHandler(process_metrics::NewService(), rest));

  auto factory = telemetry::router_prometheus::NewMetricsFactory(
      {telemetry::router_prometheus::WithTraceIDExemplar(),
       telemetry::router_prometheus::WithServiceName(std::string(config::kServiceName))});
  deps.middlewares = Chain(*factory);
  // Uses the registerer of the factory whose exposition is taken below, so the connection figures
  // appear beside the request metrics.
  RegisterConnectionMetrics(*factory->GetRegisterer(), connections);
  deps.MetricsExposition = factory->Metrics();
  deps.ApiBrowser = ApiBrowser();
  auto doc = swagger::ReadDoc();
  // Must come after the last handler is set: the router is built from `deps` as it stands here,
  // and a handler assigned later would be reported as missing. This router serves the check alone.
  // If the document cannot be read, no routes are compared and the read error ends the start.
  MustBuild(doc ? CheckRoutes(*http_server::NewRouter(deps, false), *doc) : core::Fail(doc.error()));
  return deps;
}

}  // namespace dbpg::di
