// The session's writing side: a buffered response, or a streamed head and its
// chunks.
#include "http/session.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http/await_tuple.hpp"
#include "http/listener.hpp"

namespace dbpg::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;

namespace {

core::Error WriteError(const beast::error_code& ec) { return core::Error::New("write: " + ec.message()); }

}  // namespace

// The whole body through the session's compressor, which it then closes;
// nothing should compression fail.
std::optional<std::string> Session::Compressed(std::string_view body) {
  std::string out;
  const std::string_view parts[] = {body};
  // Needs BeginEncoding to have returned true, since the encoder is used without a null check.
  // Moving it out means it is gone after this call, whether compression worked or not.
  auto encoder = std::move(request_.encoder);
  if (!encoder->Encode(parts, out) || !encoder->Finish(out)) return std::nullopt;
  return out;
}

net::awaitable<core::Result<void>> Session::SendHead(int status, const Headers& headers) {
  bhttp::response<bhttp::empty_body> res;
  const unsigned version = request_.version;
  res.version(version);
  res.result(WireStatus(status));
  CopyHeaders(headers, res);
  (void)BeginEncoding(res.result_int(), headers, SIZE_MAX, res);
  // HTTP/1.0 has no chunked framing: the body ends where the connection does.
  request_.chunked = version != 10;
  // Serve reads this flag again after the handler, so a head that announced a close is followed by
  // one. For HTTP/1.0 it is false, because the close marks the end of the body.
  request_.head_keep_alive = request_.chunked && request_.keep_alive && !listener_->closing;
  res.keep_alive(request_.head_keep_alive);
  // keep_alive() leaves out the token that HTTP/1.1 implies; a stream that
  // names it in its headers still gets it.
  if (request_.head_keep_alive && version == 11 && NamesKeepAlive(headers)) {
    res.set(bhttp::field::connection, "keep-alive");
  }
  res.chunked(request_.chunked);
  bhttp::response_serializer<bhttp::empty_body> sr{res};
  stream_.expires_after(limits_.write);
  auto [ec, n] = co_await bhttp::async_write_header(stream_, sr, kTuple);
  stream_.expires_never();
  if (ec) co_return Failed(ec);
  co_return core::Result<void>{};
}

net::awaitable<core::Result<void>> Session::SendChunk(std::string_view data) {
  const std::string_view parts[] = {data};
  co_return co_await SendChunkParts(parts);
}

net::awaitable<core::Result<void>> Session::SendChunkParts(std::span<const std::string_view> parts) {
  std::vector<std::string_view> filled;
  filled.reserve(parts.size());
  for (const std::string_view part : parts) {
    if (!part.empty()) filled.push_back(part);
  }
  // A HEAD request reports success without writing, so a streaming handler needs no special case
  // for it.
  if (filled.empty() || request_.head_request) co_return core::Result<void>{};  // an empty chunk would end the body
  if (request_.encoder) {
    // Flushed through the compressor: the client decodes all of it from this chunk.
    request_.encoded.clear();
    // A broken compressed stream cannot be resumed. Setting write_failed makes WriteAll refuse
    // later writes and Serve skip EndStream, so the client gets no last chunk and can tell that
    // the body was cut short.
    if (auto r = request_.encoder->Encode(filled, request_.encoded); !r) {
      request_.write_failed = true;
      co_return r;
    }
    // The buffer only points into request_.encoded, so that string must stay unchanged until the
    // write has completed.
    const net::const_buffer encoded(request_.encoded.data(), request_.encoded.size());
    co_return co_await WriteBody(std::span(&encoded, 1));
  }
  std::vector<net::const_buffer> buffers;
  buffers.reserve(filled.size());
  for (const std::string_view part : filled) buffers.emplace_back(part.data(), part.size());
  co_return co_await WriteBody(buffers);
}

net::awaitable<core::Result<void>> Session::WriteBody(std::span<const net::const_buffer> buffers) {
  beast::error_code ec;
  if (request_.chunked) {
    // All buffers form one chunk: parts of 10 and 6 bytes go out under a single size line of 10,
    // which is 16 in hex.
    ec = co_await WriteAll(bhttp::make_chunk(buffers));
  } else {
    ec = co_await WriteAll(buffers);
  }
  if (ec) co_return Failed(ec);
  co_return core::Result<void>{};
}

net::awaitable<core::Result<void>> Session::FinishEncoding() {
  if (!request_.encoder || request_.head_request) co_return core::Result<void>{};
  request_.encoded.clear();
  auto finished = request_.encoder->Finish(request_.encoded);
  request_.encoder.reset();
  // On failure EndStream returns before the last chunk, and Serve closes the connection because
  // the result is an error.
  if (!finished) co_return finished;
  const net::const_buffer trailer(request_.encoded.data(), request_.encoded.size());
  co_return co_await WriteBody(std::span(&trailer, 1));
}

net::awaitable<core::Result<void>> Session::EndStream(Exchange& ex) {
  // The order matters: the body still held by the exchange passes through the compressor first,
  // then comes the compressor's trailer, then the chunk that ends the body.
  std::string rest = ex.TakeBody();
  if (auto r = co_await SendChunk(rest); !r) co_return r;
  if (auto r = co_await FinishEncoding(); !r) co_return r;
  if (request_.head_request || !request_.chunked) co_return core::Result<void>{};
  if (auto ec = co_await WriteAll(bhttp::make_chunk_last()); ec) co_return Failed(ec);
  co_return core::Result<void>{};
}

net::awaitable<core::Result<void>> Session::SendBuffered(Exchange& ex, bool keep_alive) {
  bhttp::response<bhttp::string_body> res;
  res.version(request_.version);
  res.result(WireStatus(ex.Status()));
  CopyHeaders(ex.ResponseHeaders(), res);
  res.keep_alive(keep_alive);
  const unsigned code = res.result_int();
  // The division drops the remainder, so 101 / 100 gives 1 and every 1xx status is caught.
  if (code / 100 != 1 && code != 204 && code != 304) res.body() = ex.TakeBody();  // others carry no body
  if (BeginEncoding(code, ex.ResponseHeaders(), res.body().size(), res)) {
    if (auto packed = Compressed(res.body())) {
      res.body() = std::move(*packed);
    } else {
      // Compressed writes to a separate string, so the plain body is still intact here and only
      // the header that promised a coding has to go.
      res.erase(bhttp::field::content_encoding);
    }
  }
  // Content-Length is derived from the body, so this must come after the body has its final form.
  res.prepare_payload();
  beast::error_code ec;
  stream_.expires_after(limits_.write);
  // HEAD gets the header alone, with the length the plain body would have; BeginEncoding never
  // compresses for it.
  if (request_.head_request) {
    bhttp::response_serializer<bhttp::string_body> sr{res};
    std::tie(ec, std::ignore) = co_await bhttp::async_write_header(stream_, sr, kTuple);
  } else {
    std::tie(ec, std::ignore) = co_await bhttp::async_write(stream_, res, kTuple);
  }
  stream_.expires_never();
  if (ec) co_return Failed(ec);
  co_return core::Result<void>{};
}

core::Result<void> Session::Failed(const beast::error_code& ec) {
  // From here on WriteAll answers broken_pipe without touching the socket, and Serve does not keep
  // the connection open.
  request_.write_failed = true;
  return core::Fail(WriteError(ec));
}

}  // namespace dbpg::http
