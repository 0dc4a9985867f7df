#include "http/session.hpp"

#include <array>
#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>

#include "http/await_tuple.hpp"
#include "http/listener.hpp"
#include "http/recovery.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kSinkChunk = 16 * 1024;

std::string RemoteAddress(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return {};
  const auto& a = ep.address();
  return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(ep.port());
}

}  // namespace

Session::Session(std::shared_ptr<Listener> listener, tcp::socket socket, std::uint64_t id)
    : listener_(std::move(listener)),
      limits_(listener_->limits),
      stream_(std::move(socket)),
      watch_done_(stream_.get_executor()),
      id_(id),
      remote_addr_(RemoteAddress(stream_.socket())) {}

Session::~Session() { listener_->Remove(id_); }

net::awaitable<void> Session::Run(std::shared_ptr<Session> self) {
  self->conn_ctx_ = self->listener_->base.WithCancel();
  bool first = true;
  while (co_await self->AwaitRequest(first)) {
    first = false;
    auto req = co_await self->ReadHead();
    if (!req) break;
    if (!co_await self->Serve(std::move(*req))) break;
  }
  co_await self->Close();
  self->conn_ctx_.Cancel();
}

void Session::CloseIfIdle() {
  if (idle_) CloseSocket();
}

void Session::Kill() {
  killed_ = true;
  conn_ctx_.Cancel(ErrServerClosed());
  CloseSocket();
}

// Runs one request; true when the connection stays open for the next one.
net::awaitable<bool> Session::Serve(Request req) {
  auto req_ctx = conn_ctx_.WithCancel();
  request_.ctx = req_ctx;
  Negotiate(req);
  Exchange ex(std::move(req), req_ctx, this);
  listener_->release->Busy();
  StartWatch();
  co_await RunChain(ex);
  co_await StopWatch();
  if (request_.peeked) {
    auto room = buffer_.prepare(1);
    *static_cast<char*>(room.data()) = request_.peek_byte;
    buffer_.commit(1);
  }
  // A body left unread leaves the connection at an unknown place in the input.
  const bool body_done = request_.parser->is_done();
  const bool keep = request_.keep_alive && request_.head_keep_alive && body_done && !listener_->closing &&
                    !request_.gone && !killed_ && stream_.socket().is_open();
  core::Result<void> sent;
  // A client that only half-closed still reads: answer even when it has "gone".
  if (killed_ || !stream_.socket().is_open() || request_.write_failed) {
    sent = core::Fail(killed_ ? ErrServerClosed() : core::Error::New("http: connection closed"));
  } else if (ex.Streaming()) {
    sent = co_await EndStream(ex);
  } else {
    sent = co_await SendBuffered(ex, keep);
  }
  req_ctx.Cancel();
  listener_->release->Idle();
  co_return keep&& sent && !request_.write_failed;
}

net::awaitable<void> Session::RunChain(Exchange& ex) {
  std::exception_ptr failure;
  try {
    co_await listener_->router->Serve(ex);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Only reached without the recovery middleware: answer like it would.
  observability::Logger().ErrorfWithCtx(ex.Ctx(), "http: unhandled failure in {} {}", ex.Req().method, ex.Req().path);
  Recovery(ex, failure);
}

// Reads one byte while the handler runs: EOF or an error means the client
// left, and the request context ends at once; a reset also closes the
// socket, so that a write stuck on it ends now. A byte of a pipelined
// request is kept for the next read. Starts only once the body is read (it
// must not take body bytes). A plain completion handler, not a coroutine
// raced against the handler: a cancel that arrives while its completion is
// already queued must not leave anything waiting for ever.
void Session::StartWatch() {
  if (request_.watching || request_.chain_done || !request_.parser->is_done() || !stream_.socket().is_open()) return;
  request_.watching = true;
  auto done = [this, ctx = request_.ctx](const boost::system::error_code& ec, std::size_t n) {
    request_.watch_finished = true;
    if (!ec && n == 1) {
      request_.peeked = true;
    } else if (ec && ec != net::error::operation_aborted) {
      request_.gone = true;
      ctx.Cancel(ErrClientGone());
      if (ec != net::error::eof) CloseSocket();
    }
    watch_done_.cancel();
  };
  stream_.socket().async_read_some(net::buffer(&request_.peek_byte, 1),
                                   net::bind_cancellation_slot(watch_cancel_.slot(), std::move(done)));
}

// Ends the watch and waits until its completion has run.
net::awaitable<void> Session::StopWatch() {
  request_.chain_done = true;
  if (!request_.watching || request_.watch_finished) co_return;
  watch_done_.expires_at(net::steady_timer::time_point::max());
  watch_cancel_.emit(net::cancellation_type::terminal);
  if (!request_.watch_finished) (void)co_await watch_done_.async_wait(kTuple);
}

void Session::CloseSocket() {
  boost::system::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

// Ends the connection. Input the server never read (a body no route took,
// a refused request) would turn the close into a reset that can destroy the
// answer on its way: stop sending first and let the client see the end.
net::awaitable<void> Session::Close() {
  const bool unread = buffer_.size() > 0 || (request_.parser && !request_.parser->is_done());
  if (stream_.socket().is_open() && !killed_ && !request_.gone && unread) co_await DrainBeforeClose();
  CloseSocket();
}

// Stop sending, then read (and drop) what is left for a moment.
net::awaitable<void> Session::DrainBeforeClose() {
  boost::system::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(500ms);
  std::array<char, kSinkChunk> sink{};
  for (;;) {
    auto [rec, n] = co_await stream_.async_read_some(net::buffer(sink), kTuple);
    if (rec) break;
  }
}

}  // namespace dbpg::http
