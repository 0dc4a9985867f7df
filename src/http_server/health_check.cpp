/*
 * Answers the health-check route: the handler fills a ResponseBody with the reported module
 * version and success 1, and Encode turns it into the JSON text sent with status 200.
 */
#include "http_server/health_check.hpp"

#include "config/module_version.hpp"
#include "wire/json_writer.hpp"

namespace dbpg::http_server::health_check {

namespace {

class Handler final : public Interface {
 public:
  boost::asio::awaitable<void> Check(http::Exchange& c) override {
    // The body is written before co_return; nothing here suspends, so the check finishes in one
    // go.
    c.JSON(200, Encode(ResponseBody{config::ReportedModuleVersion(), 1}));
    co_return;
  }
};

}  // namespace

std::string Encode(const ResponseBody& body) {
  std::string out;
  types::JsonWriter w(out);
  w.BeginObject();
  w.Key("version");
  w.String(body.version);
  w.Key("success");
  w.Int(body.success);
  w.EndObject();
  return out;
}

std::shared_ptr<Interface> NewHandler() { return std::make_shared<Handler>(); }

}  // namespace dbpg::http_server::health_check
