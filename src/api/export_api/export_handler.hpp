/*
 * Declares the data that the export and archive routes exchange and the handler that serves them.
 * Each struct is paired with a JsonFields overload that maps its members to their outside names,
 * for JSON bodies or for route parameters. Func then joins a shared Handler and one of its
 * operations into a route handler.
 */
#pragma once
// Export and archive routes. They serve only data sources with the export
// capability; for any other source they answer 501 before reading anything.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/handler_base.hpp"
#include "http/exchange.hpp"
#include "plugin_use_case/interface.hpp"
#include "rest_service/service.hpp"
#include "wire/types/json_fields.hpp"

namespace dbpg::api::export_api {

struct ColumnsInfo {
  std::string Names;
  std::string Types;
};
// Kept in the struct's namespace, where argument-dependent lookup through
// type_identity<ColumnsInfo> can find it.
constexpr auto JsonFields(std::type_identity<ColumnsInfo>) {
  return std::tuple{wire::types::Field("name", &ColumnsInfo::Names),
                    wire::types::Field("column_type", &ColumnsInfo::Types)};
}

struct CreateArchiveResponse {
  std::string ID;
};
constexpr auto JsonFields(std::type_identity<CreateArchiveResponse>) {
  return std::tuple{wire::types::Field("id", &CreateArchiveResponse::ID)};
}

struct ArchiveIDUri {
  std::string ArchiveID;
};
constexpr auto JsonFields(std::type_identity<ArchiveIDUri>) {
  // The route parameter is called id, not ArchiveID, so the route pattern has to use that name.
  return std::tuple{wire::types::Declared("ArchiveID", &ArchiveIDUri::ArchiveID).Uri("id").Rules("required,gt=0")};
}

struct ExportToArchiveURI {
  ArchiveIDUri Archive;
  std::string NewPageName;
};
// Embedding ArchiveIDUri reuses its id parameter and rules, so both archive routes declare them in
// one place.
constexpr auto JsonFields(std::type_identity<ExportToArchiveURI>) {
  return std::tuple{
      wire::types::Embed("ArchiveIDUri", &ExportToArchiveURI::Archive),
      wire::types::Declared("NewPageName", &ExportToArchiveURI::NewPageName).Uri("page_name").Rules("required,gt=0")};
}

// The operations share one signature so that each fits Operation; what they need besides the
// exchange comes from the base's two pointers.
class Handler : public api::HandlerBase {
 public:
  using HandlerBase::HandlerBase;

  boost::asio::awaitable<void> Export(http::Exchange& ex);
  boost::asio::awaitable<void> CreateArchive(http::Exchange& ex);
  boost::asio::awaitable<void> ExportToArchive(http::Exchange& ex);
  boost::asio::awaitable<void> DownloadArchive(http::Exchange& ex);
};

std::shared_ptr<Handler> NewHandler(std::shared_ptr<rest_service::Service> rest_service,
                                    std::shared_ptr<plugin_use_case::Interface> plugin_use_case);

using Operation = boost::asio::awaitable<void> (Handler::*)(http::Exchange&);
http::HandlerFunc Func(std::shared_ptr<Handler> h, Operation op);

}  // namespace dbpg::api::export_api
