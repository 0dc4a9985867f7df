/*
 * Answers the requests that need no database, module information and the DSN, and creates the use
 * case around the connection service it is given, which makes the DSN from the request's fields.
 */
#include "postgres/use_case.hpp"

#include "config/module_version.hpp"
#include "postgres/info.hpp"

namespace dbpg::postgres {

std::shared_ptr<useCase> NewUseCase(std::shared_ptr<plugin_service::Interface> service) {
  return std::make_shared<useCase>(std::move(service));
}

plugin_client::InfoResponse useCase::Info(const core::Context&) { return BuildInfo(config::ReportedModuleVersion()); }

// Built from the fields alone: no connection is made.
plugin_client::GetDSNResponse useCase::GetDsn(const plugin_client::GetDSNRequest& req) {
  return {service_->GetDSN(types::Items(req.ConnectFields))};
}

}  // namespace dbpg::postgres
