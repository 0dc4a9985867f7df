/*
 * Answers the metrics request: it takes one sample from the service, encodes it as JSON and sends
 * it with status 200. A failure in sampling or encoding goes to the REST service's error response
 * instead.
 */
#include "process_metrics/handler.hpp"

#include <stdexcept>

#include "wire/types/json_codec.hpp"

namespace dbpg::process_metrics {

// Found by the codec through argument-dependent lookup, so outside the anonymous namespace.
constexpr auto JsonFields(std::type_identity<ResponseMetrics>) {
  // These strings are the keys clients read, and their order is the order in the output.
  return std::tuple{wire::types::Field("cpu", &ResponseMetrics::cpu),
                    wire::types::Field("memory", &ResponseMetrics::memory)};
}

namespace {

class handler final : public Handler {
 public:
  handler(std::shared_ptr<process_metrics::Service> service, std::shared_ptr<const rest_service::Service> rest)
      : service_(std::move(service)), restService_(std::move(rest)) {}

  boost::asio::awaitable<void> GetMetrics(http::Exchange& c) override {
    auto desc = service_->DoStats(c.Ctx());
    if (!desc) {
      restService_->ResponseError(c, desc.error());
      co_return;
    }
    // Encoded before anything is sent, so a failure here can still be answered as an error.
    auto body = Encode({desc->Cpu, desc->Memory});
    if (!body) {
      restService_->ResponseError(c, body.error().Wrap("metrics handler GetMetrics Encode failed"));
      co_return;
    }
    c.JSON(200, *body);
  }

 private:
  std::shared_ptr<process_metrics::Service> service_;
  std::shared_ptr<const rest_service::Service> restService_;
};

}  // namespace

core::Result<std::string> Encode(const ResponseMetrics& body) {
  return wire::types::Encode(body);  // fails on a non-finite number
}

std::shared_ptr<Handler> NewHandler(std::shared_ptr<process_metrics::Service> service,
                                    std::shared_ptr<const rest_service::Service> restService) {
  // Checked once at construction, so GetMetrics can use both pointers without testing them.
  if (!service || !restService) throw std::logic_error("is nil!");
  return std::make_shared<handler>(std::move(service), std::move(restService));
}

http::HandlerFunc GetMetricsFunc(std::shared_ptr<Handler> handler) {
  // The lambda holds its own shared pointer, which keeps the handler alive as long as the route
  // exists.
  return [handler](http::Exchange& c) { return handler->GetMetrics(c); };
}

}  // namespace dbpg::process_metrics
