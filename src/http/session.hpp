#pragma once
// One connection: reads requests one after another and runs each through the
// router on the connection's strand. However the connection ends (handler
// done, write failed or timed out, client gone, server closing, in any
// order), Run reaches its end and closes the socket.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/exchange.hpp"
#include "http/request_state.hpp"
#include "http/response_head.hpp"
#include "http/server_limits.hpp"

namespace dbpg::http {

struct Listener;

class Session final : public ResponseTransport {
 public:
  Session(std::shared_ptr<Listener> listener, boost::asio::ip::tcp::socket socket, std::uint64_t id);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  boost::asio::any_io_executor Executor() { return stream_.get_executor(); }

  static boost::asio::awaitable<void> Run(std::shared_ptr<Session> self);

  // Both run on the connection's strand.
  void CloseIfIdle();
  void Kill();

  boost::asio::awaitable<core::Result<void>> ReadBody(std::string& into) override;
  boost::asio::awaitable<core::Result<void>> SendHead(int status, const Headers& headers) override;
  boost::asio::awaitable<core::Result<void>> SendChunk(std::string_view data) override;
  boost::asio::awaitable<core::Result<void>> SendChunkParts(std::span<const std::string_view> parts) override;
  [[nodiscard]] bool ClientGone() const override { return request_.gone; }

 private:
  using error_code = boost::beast::error_code;

  // Reading requests (session_read.cpp).
  boost::asio::awaitable<bool> AwaitRequest(bool first);
  boost::asio::awaitable<std::optional<Request>> ReadHead();
  std::optional<Request> Complete(RequestParser& parser);
  boost::asio::awaitable<std::optional<Request>> Abandon(const error_code& ec);
  boost::asio::awaitable<std::optional<Request>> Refuse(boost::beast::http::status status);
  void ArmRead(std::chrono::milliseconds bound);
  [[nodiscard]] core::Result<void> TooLarge() const;

  // Running a request and ending the connection (session.cpp).
  boost::asio::awaitable<bool> Serve(Request req);
  boost::asio::awaitable<void> RunChain(Exchange& ex);
  void StartWatch();
  boost::asio::awaitable<void> StopWatch();
  boost::asio::awaitable<void> Close();
  boost::asio::awaitable<void> DrainBeforeClose();
  void CloseSocket();

  // Compressing answers (session_encode.cpp).
  void Negotiate(const Request& req);
  // Sets Vary and Content-Encoding for an answer of `size` body bytes
  // (SIZE_MAX for a stream) and opens its compressor; true when compressed.
  bool BeginEncoding(unsigned status, const Headers& headers, std::size_t size, boost::beast::http::fields& out);
  std::optional<std::string> Compressed(std::string_view body);

  // Writing responses (session_write.cpp).
  boost::asio::awaitable<core::Result<void>> EndStream(Exchange& ex);
  boost::asio::awaitable<core::Result<void>> SendBuffered(Exchange& ex, bool keep_alive);
  core::Result<void> Failed(const error_code& ec);
  template <class Buffers>
  boost::asio::awaitable<error_code> WriteAll(const Buffers& buffers);
  // Writes body bytes as one chunk, or as they are where the body is not chunked.
  boost::asio::awaitable<core::Result<void>> WriteBody(std::span<const boost::asio::const_buffer> buffers);
  // The end of a compressed body (its trailer), before the last chunk.
  boost::asio::awaitable<core::Result<void>> FinishEncoding();

  // What lives across the connection's requests.
  const std::shared_ptr<Listener> listener_;
  const Limits& limits_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer watch_done_;  // cancelled when the peer watch has finished
  boost::asio::cancellation_signal watch_cancel_;
  std::uint64_t id_;
  std::string remote_addr_;
  core::Context conn_ctx_;
  bool idle_ = true;
  bool killed_ = false;
  RequestState request_;  // made anew by AwaitRequest
};

// Every write is bounded: a client that stops reading cannot hold the
// connection (and what the handler keeps for it) for ever.
// After a failed write (the peer reset the connection) no further write is
// tried: on such a socket a write was seen to wait without end, leaving the
// connection open for good.
template <class Buffers>
boost::asio::awaitable<boost::beast::error_code> Session::WriteAll(const Buffers& buffers) {
  // Asio's own condition hands the socket at most 64 KiB per call: a window
  // of rows took several system calls (and waits on the stream's timer) where
  // the socket's buffer would take it in one.
  constexpr auto whole_writes = [](const error_code& ec, std::size_t /*written*/) -> std::size_t {
    return ec ? 0 : std::numeric_limits<std::size_t>::max() / 2;
  };
  if (request_.write_failed) co_return error_code(boost::asio::error::broken_pipe);
  stream_.expires_after(limits_.write);
  auto [ec, n] = co_await boost::asio::async_write(stream_, buffers, whole_writes,
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  stream_.expires_never();
  co_return ec;
}

}  // namespace dbpg::http
