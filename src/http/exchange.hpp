#pragma once
// One HTTP request and its response as handlers and middleware see it. Beast
// stays inside the server; this header is what the rest of the code includes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/slots.hpp"

namespace dbpg::http {

class Exchange;
using HandlerFunc = std::function<boost::asio::awaitable<void>(Exchange&)>;
using HandlersChain = std::vector<HandlerFunc>;

// The request body exceeds the server's limit (answered 413).
const core::Error& ErrBodyTooLarge();

// What the server provides to read the request body on demand and to send a
// response progressively.
class ResponseTransport {
 public:
  virtual ~ResponseTransport() = default;
  // Appends the rest of the request body to `into`, within the server's size
  // and time limits. The default has nothing left to read.
  virtual boost::asio::awaitable<core::Result<void>> ReadBody(std::string& into);
  // Sends status and headers now (chunked body follows).
  virtual boost::asio::awaitable<core::Result<void>> SendHead(
      int status, const std::vector<std::pair<std::string, std::string>>& headers) = 0;
  // Sends one chunk of the body (after SendHead).
  virtual boost::asio::awaitable<core::Result<void>> SendChunk(std::string_view data) = 0;
  // Sends `parts`, in order, as one chunk of the body. The default joins
  // them and calls SendChunk; a transport that can gather buffers writes
  // them where they are.
  virtual boost::asio::awaitable<core::Result<void>> SendChunkParts(std::span<const std::string_view> parts);
  // True once the server has seen the client close its side.
  [[nodiscard]] virtual bool ClientGone() const = 0;
};

struct Request {
  std::string method;
  std::string target;     // as received: path and query
  std::string path;       // URL path, without query
  std::string raw_query;  // without "?"
  std::string protocol;   // "HTTP/1.1"
  std::string host;
  std::string remote_addr;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                  // filled by Exchange::ReadBody
  std::int64_t content_length = -1;  // declared, -1 when unknown

  [[nodiscard]] std::string_view Header(std::string_view name) const;  // case-insensitive, "" when absent
  // Client address without the port; forwarding headers are not trusted.
  [[nodiscard]] std::string ClientIP() const;
};

class Exchange {
 public:
  Exchange(Request req, core::Context ctx, ResponseTransport* transport);

  // --- request
  [[nodiscard]] const Request& Req() const { return req_; }
  [[nodiscard]] std::string_view Param(std::string_view name) const;        // path parameter, "" when absent
  [[nodiscard]] const std::string& FullPath() const { return full_path_; }  // matched route template, "" when none
  [[nodiscard]] const core::Context& Ctx() const { return ctx_; }
  void SetCtx(core::Context ctx) { ctx_ = std::move(ctx); }
  // What handlers hand on to the next ones in the chain.
  Slots& Keys() { return keys_; }
  [[nodiscard]] const Slots& Keys() const { return keys_; }
  // Reads the whole request body into Req().body, once; later calls return
  // the first outcome. Routes that never bind a body never call it, so their
  // body is not read (and the connection is not reused).
  boost::asio::awaitable<core::Result<void>> ReadBody();
  // Errors recorded on the request (e.g. a response that could not be written).
  std::vector<core::Error>& Errors() { return errors_; }

  // --- handler chain
  boost::asio::awaitable<void> Next();
  void Abort() { index_ = kAborted; }
  [[nodiscard]] bool IsAborted() const { return index_ >= kAborted; }

  // --- buffered response (sent by the server when the chain returns)
  [[nodiscard]] int Status() const { return status_; }
  void SetStatus(int status);  // ignored once the head was sent
  void SetHeader(std::string name, std::string value);
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& ResponseHeaders() const {
    return resp_headers_;
  }
  // Appends body bytes (captured by write observers).
  void Write(std::string_view data);
  // Lets `fill` append body bytes in place, without a copy of its own; what a
  // failed `fill` appended is dropped. Write observers see the appended bytes.
  template <class Fill>
  core::Result<void> WriteInPlace(Fill&& fill) {
    const std::size_t at = body_.size();
    core::Result<void> filled = std::forward<Fill>(fill)(body_);
    if (!filled) {
      body_.resize(at);
      return filled;
    }
    Written(std::string_view(body_).substr(at), true);
    return filled;
  }
  // Appends body bytes without passing them to write observers.
  void WriteString(std::string_view data);
  // Status, content type "application/json; charset=utf-8" and body.
  void JSON(int status, std::string_view body);
  void AbortWithStatus(int status);
  // Drops the buffered status, headers and body (no effect once streaming).
  void ResetResponse();
  // Body bytes written so far; -1 when nothing was written.
  [[nodiscard]] std::int64_t BodySize() const;
  [[nodiscard]] const std::string& Body() const { return body_; }
  // Hands the not yet sent body bytes to the server.
  std::string TakeBody() { return std::exchange(body_, {}); }
  void AddWriteObserver(std::function<void(std::string_view)> fn) { observers_.push_back(std::move(fn)); }

  // --- streaming response
  // Sends status and headers at once; later Flush() calls send buffered body bytes as chunks.
  boost::asio::awaitable<core::Result<void>> WriteHeaderNow();
  boost::asio::awaitable<core::Result<void>> Flush();
  // Flush, with `parts` sent after the buffered bytes in the same chunk,
  // without a copy into the body buffer. Write observers see the parts.
  boost::asio::awaitable<core::Result<void>> FlushParts(std::span<const std::string_view> parts);
  [[nodiscard]] bool Streaming() const { return streaming_; }
  [[nodiscard]] bool ClientGone() const;

  // Used by the router.
  void SetRoute(std::string full_path, std::vector<std::pair<std::string, std::string>> params, HandlersChain chain);

 private:
  // Counts body bytes just appended, and shows them to the write observers.
  void Written(std::string_view added, bool observed);

  static constexpr std::size_t kAborted = static_cast<std::size_t>(1) << 30;

  Request req_;
  core::Context ctx_;
  ResponseTransport* transport_;
  std::string full_path_;
  std::vector<std::pair<std::string, std::string>> params_;
  HandlersChain chain_;
  std::size_t index_ = 0;
  Slots keys_;
  std::vector<core::Error> errors_;
  std::optional<core::Result<void>> body_read_;

  int status_ = 200;
  std::vector<std::pair<std::string, std::string>> resp_headers_;
  std::string body_;     // not yet sent
  std::string sending_;  // the chunk on the wire; its room is reused by the next one
  std::int64_t written_ = -1;
  bool streaming_ = false;
  std::vector<std::function<void(std::string_view)>> observers_;
};

}  // namespace dbpg::http
