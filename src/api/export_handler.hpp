/*
 * Describes what the export and archive routes take and return, and the handler behind them. Every
 * struct comes with a JsonFields overload that ties its members to names in a JSON body or in the
 * route. An operation is picked by member pointer and bound to a shared Handler by Func.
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
#include "rest/service.hpp"
#include "wire/json_fields.hpp"

namespace dbpg::export_api {

struct ColumnsInfo {
  std::string Names;
  std::string Types;
};
// These are the names a client uses in the column list; the overload is reachable by
// argument-dependent lookup because it shares the struct's namespace.
constexpr auto JsonFields(std::type_identity<ColumnsInfo>) {
  return std::tuple{types::Field("name", &ColumnsInfo::Names), types::Field("column_type", &ColumnsInfo::Types)};
}

struct CreateArchiveResponse {
  std::string ID;
};
constexpr auto JsonFields(std::type_identity<CreateArchiveResponse>) {
  return std::tuple{types::Field("id", &CreateArchiveResponse::ID)};
}

struct ArchiveIDUri {
  std::string ArchiveID;
};
// Ties the member to the route parameter id, so renaming that parameter in a route means changing
// it here too.
constexpr auto JsonFields(std::type_identity<ArchiveIDUri>) {
  return std::tuple{types::Declared("ArchiveID", &ArchiveIDUri::ArchiveID).Uri("id").Rules("required,gt=0")};
}

struct ExportToArchiveURI {
  ArchiveIDUri Archive;
  std::string NewPageName;
};
// The archive id comes in through the embedded struct, so its parameter name and rules stay the
// same as for a download.
constexpr auto JsonFields(std::type_identity<ExportToArchiveURI>) {
  return std::tuple{
      types::Embed("ArchiveIDUri", &ExportToArchiveURI::Archive),
      types::Declared("NewPageName", &ExportToArchiveURI::NewPageName).Uri("page_name").Rules("required,gt=0")};
}

// Each operation takes just the exchange and returns an awaitable, which is the shape Operation
// requires; a new route's method must match it.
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

}  // namespace dbpg::export_api
