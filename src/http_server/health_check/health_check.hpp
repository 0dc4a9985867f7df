#pragma once
// GET /api/health-check: answers that the service is up. Touches no database.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/exchange.hpp"

namespace dbpg::http_server::health_check {

struct ResponseBody {
  std::string version;
  int success = 1;
};

// {"version":"...","success":1}
std::string Encode(const ResponseBody& body);

class Interface {
 public:
  virtual ~Interface() = default;
  // Answers 200 with ResponseBody as JSON.
  virtual boost::asio::awaitable<void> Check(http::Exchange& c) = 0;
};

std::shared_ptr<Interface> NewHandler();

}  // namespace dbpg::http_server::health_check
