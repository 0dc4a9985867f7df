/*
 * Creates the use case and answers the two operations that run no statement: the module's
 * information and the DSN.
 */
#include "postgres/use_case/use_case.hpp"

#include "config/module_version.hpp"
#include "postgres/use_case/info.hpp"

namespace dbpg::postgres::use_case {

std::shared_ptr<useCase> NewUseCase(std::shared_ptr<postgres::service::Interface> service) {
  return std::make_shared<useCase>(std::move(service));
}

wire::plugin_client::InfoResponse useCase::Info(const core::Context&) {
  return BuildInfo(config::ReportedModuleVersion());
}

// Built from the fields alone: no connection is made.
core::Result<wire::plugin_client::GetDSNResponse> useCase::GetDsn(const wire::plugin_client::GetDSNRequest& req) {
  auto dsn = service_->GetDSN(wire::types::Items(req.ConnectFields));
  // The service's error is kept and wrapped with the failing step, so the caller sees both.
  if (!dsn) return core::Fail(dsn.error().Wrap("module_use_case useCase GetDsn GetDSN failed"));
  // The result is a local that is not used again, so its text is moved out.
  return wire::plugin_client::GetDSNResponse{std::move(*dsn)};
}

}  // namespace dbpg::postgres::use_case
