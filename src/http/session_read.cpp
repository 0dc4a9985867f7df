// The session's reading side: request heads, and bodies once a route asks.
#include "http/await_tuple.hpp"
#include "http/session.hpp"

#include <algorithm>
#include <cstdint>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http/listener.hpp"
#include "http/request_target.hpp"

namespace dbpg::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;

bool IsProtocolError(const beast::error_code& ec) {
  static const auto& http_category = bhttp::make_error_code(bhttp::error::bad_method).category();
  return ec.category() == http_category && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

// Waits for the first byte of the next request: a new connection within the
// head bound, a kept-alive one within the idle bound. The connection counts
// as idle (closed at once by a shutdown) until the byte arrives.
net::awaitable<bool> Session::AwaitRequest(bool first) {
  idle_ = true;
  request_ = RequestState{};
  if (listener_->closing || killed_) co_return false;
  if (first) request_.head_started = std::chrono::steady_clock::now();
  if (buffer_.size() == 0) {
    stream_.expires_after(first ? limits_.head : limits_.idle);
    auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), kTuple);
    if (ec) co_return false;
    buffer_.commit(n);
    if (!first) request_.head_started = std::chrono::steady_clock::now();
  } else if (!first) {
    request_.head_started = std::chrono::steady_clock::now();
  }
  idle_ = false;
  if (limits_.request) request_.deadline = request_.head_started + *limits_.request;
  co_return !killed_;
}

net::awaitable<std::optional<Request>> Session::ReadHead() {
  request_.parser = std::make_unique<RequestParser>();
  RequestParser& parser = *request_.parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits_.header, UINT32_MAX)));
  parser.body_limit(boost::none);  // the body is the route's to read, under its own limit
  auto head_deadline = request_.head_started + limits_.head;
  if (request_.deadline && *request_.deadline < head_deadline) head_deadline = *request_.deadline;
  stream_.expires_at(head_deadline);
  auto [ec, n] = co_await bhttp::async_read_header(stream_, buffer_, parser, kTuple);
  stream_.expires_never();
  if (ec == bhttp::error::header_limit) co_return co_await Refuse(bhttp::status::request_header_fields_too_large);
  if (ec) co_return co_await Abandon(ec);
  auto req = Complete(parser);
  if (!req) co_return co_await Refuse(bhttp::status::bad_request);
  co_return req;
}

std::optional<Request> Session::Complete(RequestParser& parser) {
  Request r = std::move(parser.req);
  auto target = ParseTarget(r.target);
  if (!target) return std::nullopt;
  r.path = std::move(target->path);
  r.raw_query = std::move(target->raw_query);
  r.protocol = parser.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  r.host = !target->host.empty() ? target->host : std::string(r.Header("Host"));
  r.remote_addr = remote_addr_;
  r.content_length = parser.chunked() ? -1 : static_cast<std::int64_t>(parser.content_length().value_or(0));
  request_.version = parser.version;
  request_.keep_alive = parser.keep_alive();
  request_.head_request = parser.verb == bhttp::verb::head;
  return r;
}

// A request that could not be read: malformed ones get 400, a closed or
// timed-out connection is just dropped.
net::awaitable<std::optional<Request>> Session::Abandon(const beast::error_code& ec) {
  if (IsProtocolError(ec)) co_return co_await Refuse(bhttp::status::bad_request);
  co_return std::nullopt;
}

// Answers a request that never reaches a handler; the connection then closes.
net::awaitable<std::optional<Request>> Session::Refuse(bhttp::status status) {
  bhttp::response<bhttp::string_body> res{status, 11};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(false);
  res.body() = std::to_string(static_cast<unsigned>(status)) + " " + std::string(bhttp::obsolete_reason(status));
  res.prepare_payload();
  stream_.expires_after(std::min<std::chrono::milliseconds>(limits_.write, 5s));
  (void)co_await bhttp::async_write(stream_, res, kTuple);
  stream_.expires_never();
  co_return std::nullopt;
}

net::awaitable<core::Result<void>> Session::ReadBody(std::string& into) {
  if (!request_.parser || request_.parser->is_done()) co_return core::Result<void>{};
  RequestParser& p = *request_.parser;
  if (auto declared = p.content_length(); declared && *declared > limits_.body) co_return TooLarge();
  if (p.version == 11 && p.expect_continue) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (auto ec = co_await WriteAll(net::buffer(kContinue)); ec) co_return Failed(ec);
  }
  p.body = &into;
  p.body_limit(limits_.body);
  while (!p.is_done()) {
    ArmRead(limits_.head);  // the longest a body may stall
    auto [ec, n] = co_await bhttp::async_read_some(stream_, buffer_, p, kTuple);
    if (ec == bhttp::error::body_limit) co_return TooLarge();
    if (ec == beast::error::timeout) co_return core::Fail("http: request body read timed out");
    if (ec) co_return core::Fail("http: request body read: " + ec.message());
  }
  stream_.expires_never();
  p.body = nullptr;
  StartWatch();  // the body is in: the next byte would be the client's
  co_return core::Result<void>{};
}

core::Result<void> Session::TooLarge() const {
  return core::Fail(
      ErrBodyTooLarge().Wrap("http: request body larger than " + std::to_string(limits_.body) + " bytes"));
}

// A read bound, shortened to what is left of the whole-request limit.
void Session::ArmRead(std::chrono::milliseconds bound) {
  auto at = std::chrono::steady_clock::now() + bound;
  if (request_.deadline && *request_.deadline < at) at = *request_.deadline;
  stream_.expires_at(at);
}

}  // namespace dbpg::http
