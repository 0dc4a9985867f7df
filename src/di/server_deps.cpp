#include "di/server_deps.hpp"

#include <stdexcept>

#include "api/export_handler.hpp"
#include "api/plugin_handler.hpp"
#include "config/constants.hpp"
#include "di/connection_reuse.hpp"
#include "di/route_table.hpp"
#include "postgres/plugin_service.hpp"
#include "postgres/use_case.hpp"
#include "process_metrics/handler.hpp"
#include "process_metrics/service.hpp"
#include "rest/service.hpp"
#include "swagger/handler.hpp"
#include "telemetry/middlewares/system_log.hpp"
#include "telemetry/prometheus/metrics_factory.hpp"
#include "telemetry/tracer/server_span.hpp"

namespace dbpg::di {

namespace {

http_server::ModuleApiHandlers ModuleApi(const std::shared_ptr<plugin_api::Handler>& h) {
  using plugin_api::Func;
  using H = plugin_api::Handler;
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

http_server::ExportApiHandlers ExportApi(const std::shared_ptr<export_api::Handler>& h) {
  using export_api::Func;
  using H = export_api::Handler;
  return {Func(h, &H::Export), Func(h, &H::CreateArchive), Func(h, &H::ExportToArchive), Func(h, &H::DownloadArchive)};
}

// One metrics factory per router: each metric registers once.
http_server::Middlewares Chain(router_prometheus::MetricsFactory& f) {
  http_server::Middlewares m;
  m.tracing = tracer::ServerSpanMiddleware(std::string(config::kServiceName));
  m.request_size = f.RequestSize();
  m.request_duration = f.RequestDuration();
  m.response_size = f.ResponseSize();
  m.request_count = f.RequestsTotal();
  m.request_logging = middlewares::SystemLog;
  return m;
}

// A component that cannot be built, or a route left without its handler,
// ends the start (the caller reports it and exits non-zero).
void MustBuild(const core::Result<void>& built) {
  if (!built) throw std::runtime_error(built.error().Wrap("di ServerDeps failed").What());
}

http::HandlerFunc ApiBrowser() {
  auto handler = swagger::NewHandler();
  MustBuild(handler ? core::Result<void>{} : core::Fail(handler.error()));
  return std::move(*handler);
}

}  // namespace

http_server::Deps ServerDeps(const config::Config& cfg, std::shared_ptr<postgres::CancelRequests> cancels) {
  auto rest = rest_service::NewRestService();
  std::shared_ptr<plugin_use_case::Interface> use_case = postgres::NewUseCase(
      plugin_service::NewPluginService(std::move(cancels), plugin_service::kConnectWait, ConnectionReuse(cfg)));

  http_server::Deps deps;
  deps.ModuleApiHandler = ModuleApi(plugin_api::NewHandler(rest, use_case));
  deps.ExportApiHandler = ExportApi(export_api::NewHandler(rest, use_case));
  deps.GetMetrics = metrics::GetMetricsFunc(metrics::NewHandler(metrics_service::NewService(), rest));

  auto factory =
      router_prometheus::NewMetricsFactory({router_prometheus::WithTraceIDExemplar(),
                                            router_prometheus::WithServiceName(std::string(config::kServiceName))});
  deps.middlewares = Chain(*factory);
  RegisterConnectionMetrics(*factory->GetRegisterer());
  deps.MetricsExposition = factory->Metrics();
  deps.ApiBrowser = ApiBrowser();
  MustBuild(CheckRoutes(*http_server::NewRouter(deps, false)));
  return deps;
}

}  // namespace dbpg::di
