#pragma once
// Outbound HTTP exchanges as the transports pass them on, and the transport
// type itself: a function from a request to a response that layers wrap.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "remote/byte_stream.hpp"

namespace dbpg::remote {

// Header fields in the order given; names compare without regard to case.
class Headers {
 public:
  // The first value of name, "" when absent.
  [[nodiscard]] std::string Get(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const;
  // Replaces every field of that name.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);

  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  core::Context ctx;  // ends the exchange when done
  std::string method;
  std::string url;   // absolute http URL
  std::string host;  // sent as Host instead of the URL's host when set
  Headers headers;
  // The body: `stream`, read once and sent chunked, when set; else `body`.
  std::string body;
  std::shared_ptr<ByteStream> stream;
};

struct Response {
  int status_code = 0;
  std::string status;  // "200 OK"
  Headers headers;
  std::int64_t content_length = -1;  // -1 when not declared
  // Never null; the connection goes back to the pool once it was read to the end.
  std::shared_ptr<ByteStream> body;
};

// The response head has arrived when the returned awaitable completes.
using RoundTripper = std::function<boost::asio::awaitable<core::Result<Response>>(Request)>;

}  // namespace dbpg::remote
