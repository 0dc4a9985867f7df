/*
 * Collects the parts of an HTTP request in a builder and sends them through a pluggable transport.
 * The setters return the builder for chaining, and the verb methods all end in Execute, which
 * hands the collected state to Send. Send then either passes the body on as a stream or reads it
 * whole and decodes it.
 */
#include "remote/http_client.hpp"

namespace asio = boost::asio;

namespace dbpg::remote {

namespace {

// Takes its arguments by value, so they live in the coroutine frame and do not depend on the
// builder.
asio::awaitable<core::Result<ClientResponse>> Send(RoundTripper transport, Request req, RequestBuilder::Decoder decode,
                                                   bool raw) {
  auto resp = co_await transport(std::move(req));
  if (!resp) co_return core::Fail(resp.error());
  ClientResponse out;
  out.status_code = resp->status_code;
  out.status = std::move(resp->status);
  out.headers = std::move(resp->headers);
  out.content_length = resp->content_length;
  // The body is handed over unread and still open, and the decoder is not run, whatever the
  // status.
  if (raw) {
    out.raw = std::move(resp->body);
    co_return out;
  }
  auto body = co_await ReadAll(*resp->body);
  (void)resp->body->Close();
  if (!body) co_return core::Fail(body.error());
  out.body = std::move(*body);
  // 200 and 201 are decoded; 204 is not, as it has no body. A 404 is no error here: it comes back
  // undecoded, and the caller must look at status_code.
  const bool success = out.status_code >= 200 && out.status_code <= 299 && out.status_code != 204;
  if (decode && success) {
    if (auto d = decode(out.body); !d) co_return core::Fail(d.error());
  }
  co_return out;
}

}  // namespace

RequestBuilder& RequestBuilder::SetContext(core::Context ctx) {
  req_.ctx = std::move(ctx);
  return *this;
}

RequestBuilder& RequestBuilder::SetHeader(std::string name, std::string value) {
  req_.headers.Set(std::move(name), std::move(value));
  return *this;
}

RequestBuilder& RequestBuilder::SetContentType(std::string type) { return SetHeader("Content-Type", std::move(type)); }

RequestBuilder& RequestBuilder::SetBody(std::string body) {
  req_.body = std::move(body);
  return *this;
}

RequestBuilder& RequestBuilder::SetBodyStream(std::shared_ptr<ByteStream> stream) {
  req_.stream = std::move(stream);
  return *this;
}

RequestBuilder& RequestBuilder::SetDoNotParseResponse(bool raw) {
  raw_ = raw;
  return *this;
}

asio::awaitable<core::Result<ClientResponse>> RequestBuilder::Get(std::string url) {
  return Execute("GET", std::move(url));
}
asio::awaitable<core::Result<ClientResponse>> RequestBuilder::Post(std::string url) {
  return Execute("POST", std::move(url));
}
asio::awaitable<core::Result<ClientResponse>> RequestBuilder::Put(std::string url) {
  return Execute("PUT", std::move(url));
}
asio::awaitable<core::Result<ClientResponse>> RequestBuilder::Delete(std::string url) {
  return Execute("DELETE", std::move(url));
}

// Not a coroutine: the builder's state moves into the call, so a temporary
// builder may end before the call does.
asio::awaitable<core::Result<ClientResponse>> RequestBuilder::Execute(std::string method, std::string url) {
  req_.method = std::move(method);
  req_.url = std::move(url);
  // The request and decoder are moved out, so set them again before reusing the builder; the
  // transport is only copied.
  return Send(transport_, std::move(req_), std::move(decode_), raw_);
}

}  // namespace dbpg::remote
