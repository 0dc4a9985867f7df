#include "api/export_handler.hpp"

#include "plugin_use_case/exporter_interface.hpp"

namespace dbpg::export_api {

namespace {
plugin_use_case::ExporterInterface* Exporter(const std::shared_ptr<plugin_use_case::Interface>& use_case) {
  return dynamic_cast<plugin_use_case::ExporterInterface*>(use_case.get());
}
}  // namespace

Handler::Handler(std::shared_ptr<rest_service::Service> rest_service,
                 std::shared_ptr<plugin_use_case::Interface> plugin_use_case)
    : rest_service_(std::move(rest_service)), plugin_use_case_(std::move(plugin_use_case)) {}

std::shared_ptr<Handler> NewHandler(std::shared_ptr<rest_service::Service> rest_service,
                                    std::shared_ptr<plugin_use_case::Interface> plugin_use_case) {
  return std::make_shared<Handler>(std::move(rest_service), std::move(plugin_use_case));
}

http::HandlerFunc Func(std::shared_ptr<Handler> h, Operation op) {
  return [h = std::move(h), op](http::Exchange& ex) { return ((*h).*op)(ex); };
}

// Export itself is served only by sources with the capability; none of this
// module's sources has it, so every route answers 501 with an empty body.
boost::asio::awaitable<void> Handler::Export(http::Exchange& ex) {
  if (Exporter(plugin_use_case_) == nullptr) ex.AbortWithStatus(501);
  co_return;
}

boost::asio::awaitable<void> Handler::CreateArchive(http::Exchange& ex) {
  if (Exporter(plugin_use_case_) == nullptr) ex.AbortWithStatus(501);
  co_return;
}

boost::asio::awaitable<void> Handler::ExportToArchive(http::Exchange& ex) {
  if (Exporter(plugin_use_case_) == nullptr) ex.AbortWithStatus(501);
  co_return;
}

boost::asio::awaitable<void> Handler::DownloadArchive(http::Exchange& ex) {
  if (Exporter(plugin_use_case_) == nullptr) ex.AbortWithStatus(501);
  co_return;
}

}  // namespace dbpg::export_api
