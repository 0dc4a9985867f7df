#pragma once
// The one shared outbound HTTP client of the process, with its transport
// layers (tracing outermost, then logging, then HTTP itself).

#include <functional>
#include <memory>
#include <vector>

#include "remote/http_client.hpp"
#include "remote/http_transport.hpp"
#include "remote/logging_transport.hpp"
#include "remote/trace_transport.hpp"

namespace dbpg::remote {

class HTTPClientService {
 public:
  virtual ~HTTPClientService() = default;
  [[nodiscard]] virtual const Client& GetClient() const = 0;
};

// Edits the client while it is being built.
using Option = std::function<void(Client&)>;

// A client over NewHTTPTransport (at most 100 idle connections per host, no
// cookies, no overall time-out), with the options applied in order.
std::shared_ptr<HTTPClientService> NewHTTPClientService(const std::vector<Option>& options = {},
                                                        TransportSettings transport = {});

// Wraps the current transport in the logging layer.
Option WithLogger(LoggerConfig cfg);
// Wraps the current transport in the tracing layer.
Option WithTraceInjection();

}  // namespace dbpg::remote
