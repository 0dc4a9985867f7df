/*
 * Builds the Client over the HTTP transport, lets the options edit it, then moves it into a
 * service that hands it out as a const reference, so that the layers stay fixed from then on.
 */
#include "remote/http_client_service.hpp"

namespace dbpg::remote {

namespace {

class httpClintService final : public HTTPClientService {
 public:
  explicit httpClintService(Client client) : client_(std::move(client)) {}
  [[nodiscard]] const Client& GetClient() const override { return client_; }

 private:
  Client client_;
};

}  // namespace

std::shared_ptr<HTTPClientService> NewHTTPClientService(const std::vector<Option>& options,
                                                        TransportSettings transport) {
  // Cookies and an overall time-out are never set up, whatever the options do.
  Client client(NewHTTPTransport(std::move(transport)));
  // The last option ends up outermost: WithLogger followed by WithTraceInjection gives tracing
  // around logging around HTTP.
  for (const auto& apply : options) apply(client);
  return std::make_shared<httpClintService>(std::move(client));
}

Option WithLogger(LoggerConfig cfg) {
  return [cfg = std::move(cfg)](Client& c) { c.SetTransport(NewTransport(c.Transport(), cfg)); };
}

Option WithTraceInjection() {
  return [](Client& c) { c.SetTransport(NewTraceTransport(c.Transport())); };
}

}  // namespace dbpg::remote
