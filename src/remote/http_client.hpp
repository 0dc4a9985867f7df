#pragma once
// The outbound HTTP client: a request builder over a layered transport.
// Keeps no cookies and sets no overall time-out: a call lasts as long as its
// context allows.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "remote/byte_stream.hpp"
#include "remote/http_message.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::remote {

struct ClientResponse {
  int status_code = 0;
  std::string status;  // "200 OK"
  Headers headers;
  std::int64_t content_length = -1;
  std::string body;                 // the whole body, unless the raw body was asked for
  std::shared_ptr<ByteStream> raw;  // the unread body (SetDoNotParseResponse); the caller closes it
};

class Client;

class RequestBuilder {
 public:
  using Decoder = std::function<core::Result<void>(std::string_view body)>;

  explicit RequestBuilder(RoundTripper transport) : transport_(std::move(transport)) {}

  RequestBuilder& SetContext(core::Context ctx);
  RequestBuilder& SetHeader(std::string name, std::string value);
  RequestBuilder& SetContentType(std::string type);
  RequestBuilder& SetBody(std::string body);
  // Read once and sent as it is read.
  RequestBuilder& SetBodyStream(std::shared_ptr<ByteStream> stream);
  // A 2xx answer other than 204 is decoded into out, which must outlive the
  // call; a body that does not decode fails the call.
  template <class T>
  RequestBuilder& SetResult(T& out) {
    decode_ = [&out](std::string_view body) { return wire::types::DecodeInto(body, out); };
    return *this;
  }
  // Leaves the body unread in ClientResponse::raw.
  RequestBuilder& SetDoNotParseResponse(bool raw);

  boost::asio::awaitable<core::Result<ClientResponse>> Get(std::string url);
  boost::asio::awaitable<core::Result<ClientResponse>> Post(std::string url);
  boost::asio::awaitable<core::Result<ClientResponse>> Put(std::string url);
  boost::asio::awaitable<core::Result<ClientResponse>> Delete(std::string url);
  boost::asio::awaitable<core::Result<ClientResponse>> Execute(std::string method, std::string url);

 private:
  RoundTripper transport_;
  Request req_;
  Decoder decode_;
  bool raw_ = false;
};

class Client {
 public:
  explicit Client(RoundTripper transport) : transport_(std::move(transport)) {}

  // A new request.
  [[nodiscard]] RequestBuilder R() const { return RequestBuilder(transport_); }

  [[nodiscard]] const RoundTripper& Transport() const { return transport_; }
  // Only while the client is being set up.
  void SetTransport(RoundTripper t) { transport_ = std::move(t); }

 private:
  RoundTripper transport_;
};

}  // namespace dbpg::remote
