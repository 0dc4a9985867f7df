#include "http_server/health_check/health_check.hpp"

#include "config/module_version.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::http_server::health_check {

// Found by the codec through argument-dependent lookup, so outside the anonymous namespace.
constexpr auto JsonFields(std::type_identity<ResponseBody>) {
  return std::tuple{wire::types::Field("version", &ResponseBody::version),
                    wire::types::Field("success", &ResponseBody::success)};
}

namespace {

class Handler final : public Interface {
 public:
  boost::asio::awaitable<void> Check(http::Exchange& c) override {
    c.JSON(200, Encode(ResponseBody{config::ReportedModuleVersion(), 1}));
    co_return;
  }
};

}  // namespace

std::string Encode(const ResponseBody& body) {
  std::string out;
  (void)wire::types::EncodeTo(out, body);  // text and an integer always encode
  return out;
}

std::shared_ptr<Interface> NewHandler() { return std::make_shared<Handler>(); }

}  // namespace dbpg::http_server::health_check
