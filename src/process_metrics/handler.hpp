#pragma once
// GET /api/v1/metrics: the process's CPU and memory use.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http/exchange.hpp"
#include "process_metrics/service.hpp"
#include "rest_service/service.hpp"

namespace dbpg::process_metrics {

struct ResponseMetrics {
  double cpu = 0;
  double memory = 0;
};

// {"cpu":<cpu>,"memory":<memory>} with numbers in shortest round-trip form.
core::Result<std::string> Encode(const ResponseMetrics& body);

class Handler {
 public:
  virtual ~Handler() = default;
  // 200 with ResponseMetrics; a failed sample goes to the error response.
  virtual boost::asio::awaitable<void> GetMetrics(http::Exchange& c) = 0;
};

// Either argument missing is a wiring bug: throws std::logic_error "is nil!".
std::shared_ptr<Handler> NewHandler(std::shared_ptr<process_metrics::Service> service,
                                    std::shared_ptr<const rest_service::Service> restService);

// The route handler calling handler->GetMetrics.
http::HandlerFunc GetMetricsFunc(std::shared_ptr<Handler> handler);

}  // namespace dbpg::process_metrics
