#pragma once
// Keeps a copy of what the handlers write through the exchange's write
// operation; WriteString bypasses it.

#include <memory>
#include <string>

#include "http/exchange.hpp"

namespace dbpg::telemetry::middleware {

class BodyWriter {
 public:
  // Starts capturing the response body of ex.
  static std::shared_ptr<BodyWriter> Attach(http::Exchange& ex);
  [[nodiscard]] const std::string& Body() const { return body_; }

 private:
  std::string body_;
};

}  // namespace dbpg::telemetry::middleware
