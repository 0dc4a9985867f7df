#include "http/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/blocking_pool.hpp"
#include "http/memory_release.hpp"
#include "http/recovery.hpp"
#include "http/request_target.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace net::experimental::awaitable_operators;
using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr const char* kStartFailed = "HttpServer Start ListenAndServe failed";
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::uint64_t kDefaultMaxBody = std::uint64_t{64} << 20;

core::Result<void> Ok() { return {}; }

// 0 means "not set" (200); anything that cannot be a status line becomes 500.
unsigned WireStatus(int status) {
  if (status == 0) return 200;
  if (status < 100 || status > 999) return 500;
  return static_cast<unsigned>(status);
}

bool TokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ServerOwnedHeader(std::string_view name) {
  return beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding");
}

bool NamesKeepAlive(const Headers& headers) {
  return std::ranges::any_of(headers, [](const auto& h) {
    return beast::iequals(h.first, "Connection") && beast::iequals(h.second, "keep-alive");
  });
}

// Handler headers go out as given, except those the server frames itself; line
// breaks in values become spaces so a value cannot start a new header.
template <class Body>
void CopyHeaders(const Headers& headers, bhttp::response<Body>& res) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return TokenChar(static_cast<unsigned char>(c)); })) {
      continue;
    }
    if (ServerOwnedHeader(name)) continue;
    std::string v = value;
    std::ranges::replace(v, '\r', ' ');
    std::ranges::replace(v, '\n', ' ');
    try {
      res.insert(name, v);
    } catch (const std::length_error&) {
      observability::Logger().Errorf("http: response header {} dropped: value too large", name);
    }
  }
}

bool IsProtocolError(const beast::error_code& ec) {
  static const auto& http_category = bhttp::make_error_code(bhttp::error::bad_method).category();
  return ec.category() == http_category && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

core::Error WriteError(const beast::error_code& ec) { return core::Error::New("write: " + ec.message()); }

// Running out of descriptors breaks more than new connections: log files,
// database connections and the registry all need them. A quarter of the limit
// (at least 32) stays free of client connections.
std::size_t ConnectionCap(std::size_t configured) {
  if (configured > 0) return configured;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const auto n = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t reserve = std::max<std::size_t>(n / 4, 32);
  return n > reserve ? n - reserve : 1;
}

}  // namespace

const core::Error& ErrServerClosed() {
  static const core::Error e = core::Error::New("http: Server closed");
  return e;
}

const core::Error& ErrClientGone() {
  static const core::Error e = core::Error::New("http: client closed the connection");
  return e;
}

class Session;

// Parses a request straight into Request. Beast's own field container caps a
// field at 64 KiB (and throws past it); here only the header block limit
// applies. The head is parsed first; body bytes go to `body` only once a
// route asks for them.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  Request req;
  std::string* body = nullptr;
  bhttp::verb verb = bhttp::verb::unknown;
  unsigned version = 11;
  bool expect_continue = false;

 private:
  void on_request_impl(bhttp::verb method, beast::string_view method_str, beast::string_view target, int v,
                       beast::error_code&) override {
    verb = method;
    req.method = std::string(method_str);
    req.target = std::string(target);
    version = static_cast<unsigned>(v);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(bhttp::field f, beast::string_view name, beast::string_view value, beast::error_code&) override {
    if (f == bhttp::field::expect && beast::iequals(value, "100-continue")) expect_continue = true;
    req.headers.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    // A declared length is only a hint: the bytes may never come.
    if (length && body != nullptr) body->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, 1 << 20)));
  }
  std::size_t on_body_impl(beast::string_view data, beast::error_code& ec) override {
    if (body == nullptr) {
      ec = net::error::operation_not_supported;  // nobody asked for the body
      return 0;
    }
    body->append(data.data(), data.size());
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view data, beast::error_code& ec) override {
    return on_body_impl(data, ec);
  }
  void on_finish_impl(beast::error_code&) override {}
};

// The settings with their defaults filled in.
struct Limits {
  explicit Limits(const ServerSettings& s)
      : header(static_cast<std::size_t>(s.max_header_mebibytes > 0 ? s.max_header_mebibytes : 1) << 20),
        body(s.max_body_bytes > 0 ? s.max_body_bytes : kDefaultMaxBody),
        head(Or(s.read_header_timeout, 60s)),
        idle(Or(s.idle_timeout, 120s)),
        write(Or(s.write_timeout, 120s)),
        quiet(Or(s.memory_release_after, 1s)) {
    if (s.read_timeout_seconds > 0) request = std::chrono::seconds(s.read_timeout_seconds);
  }
  static std::chrono::milliseconds Or(std::chrono::milliseconds v, std::chrono::milliseconds fallback) {
    return v > std::chrono::milliseconds::zero() ? v : fallback;
  }

  std::size_t header;
  std::uint64_t body;
  std::chrono::milliseconds head, idle, write, quiet;
  std::optional<std::chrono::milliseconds> request;  // whole request, head and body
};

// Shared by the server handle, the accept loop and every connection; each of
// them holds it, so it lives until the last connection task has ended or was
// dropped with the owner's io_context.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(ServerSettings s, std::shared_ptr<Router> r, net::io_context& context,
       std::shared_ptr<core::BlockingPool> blocking)
      : settings(std::move(s)), limits(settings), router(std::move(r)), io(context) {
    accept_strand.emplace(net::make_strand(io));
    acceptor.emplace(*accept_strand);
    room.emplace(*accept_strand);
    release.emplace(net::make_strand(io), std::move(blocking), limits.quiet);
  }
  ~Impl() { Stop(); }

  [[nodiscard]] std::string Address() const { return settings.host + ":" + std::to_string(settings.port); }

  net::awaitable<core::Result<void>> Start(core::Context ctx);
  net::awaitable<core::Result<void>> Shutdown(core::Context ctx);
  net::awaitable<core::Result<tcp::endpoint>> Resolve();
  core::Result<void> Listen(const tcp::endpoint& ep);
  static net::awaitable<void> Accepting(std::shared_ptr<Impl> self);
  net::awaitable<void> AcceptLoop();
  net::awaitable<void> AwaitRoom();
  void StartSession(tcp::socket socket);
  void Remove(std::uint64_t id);
  void CloseIdle();
  void KillAll();
  void CancelAccept();
  void Close();
  void Stop();
  std::vector<std::shared_ptr<Session>> Snapshot();
  std::size_t Count();

  ServerSettings settings;
  Limits limits;
  std::shared_ptr<Router> router;
  net::io_context& io;
  std::optional<net::strand<net::io_context::executor_type>> accept_strand;
  std::optional<tcp::acceptor> acceptor;
  std::optional<MemoryRelease> release;
  std::optional<net::steady_timer> room;  // on accept_strand; cancelled when a connection ends at the cap
  std::size_t max_connections = SIZE_MAX;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> closing{false};

  core::Context base;                                                // set by Start before the first accept
  core::Context drained = core::Context::Background().WithCancel();  // closing and no connection left
  core::Context killed = core::Context::Background().WithCancel();   // the rest was closed forcibly
  core::Context stopped = core::Context::Background().WithCancel();  // Start may return

  std::mutex mu;
  bool started = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions;
};

// One connection: reads requests one after another and runs each through the
// router on the connection's strand. However the connection ends (handler
// done, write failed or timed out, client gone, server closing, in any
// order), Run reaches its end and closes the socket.
class Session final : public ResponseTransport {
 public:
  Session(std::shared_ptr<Server::Impl> server, tcp::socket socket, std::uint64_t id)
      : server_(std::move(server)),
        limits_(server_->limits),
        stream_(std::move(socket)),
        watch_done_(stream_.get_executor()),
        id_(id) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec)
      remote_addr_ = (ep.address().is_v6() ? "[" + ep.address().to_string() + "]" : ep.address().to_string()) + ":" +
                     std::to_string(ep.port());
  }
  ~Session() override { server_->Remove(id_); }

  net::any_io_executor Executor() { return stream_.get_executor(); }

  static net::awaitable<void> Run(std::shared_ptr<Session> self) {
    self->conn_ctx_ = self->server_->base.WithCancel();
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

  // Both run on the connection's strand.
  void CloseIfIdle() {
    if (idle_) CloseSocket();
  }
  void Kill() {
    killed_ = true;
    conn_ctx_.Cancel(ErrServerClosed());
    CloseSocket();
  }

  net::awaitable<core::Result<void>> ReadBody(std::string& into) override {
    if (!parser_ || parser_->is_done()) co_return Ok();
    RequestParser& p = *parser_;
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
    co_return Ok();
  }

  net::awaitable<core::Result<void>> SendHead(int status, const Headers& headers) override {
    bhttp::response<bhttp::empty_body> res;
    res.version(version_);
    res.result(WireStatus(status));
    CopyHeaders(headers, res);
    // HTTP/1.0 has no chunked framing: the body ends where the connection does.
    chunked_ = version_ != 10;
    head_keep_alive_ = chunked_ && keep_alive_ && !server_->closing;
    res.keep_alive(head_keep_alive_);
    // keep_alive() leaves out the token that HTTP/1.1 implies; a stream that
    // names it in its headers still gets it.
    if (head_keep_alive_ && version_ == 11 && NamesKeepAlive(headers)) res.set(bhttp::field::connection, "keep-alive");
    res.chunked(chunked_);
    bhttp::response_serializer<bhttp::empty_body> sr{res};
    stream_.expires_after(limits_.write);
    auto [ec, n] = co_await bhttp::async_write_header(stream_, sr, kTuple);
    stream_.expires_never();
    if (ec) co_return Failed(ec);
    co_return Ok();
  }

  net::awaitable<core::Result<void>> SendChunk(std::string_view data) override {
    const std::string_view parts[] = {data};
    co_return co_await SendChunkParts(parts);
  }

  net::awaitable<core::Result<void>> SendChunkParts(std::span<const std::string_view> parts) override {
    std::vector<net::const_buffer> buffers;
    buffers.reserve(parts.size());
    for (const std::string_view part : parts) {
      if (!part.empty()) buffers.emplace_back(part.data(), part.size());
    }
    if (buffers.empty() || head_request_) co_return Ok();  // an empty chunk would end the body
    beast::error_code ec;
    if (chunked_) {
      ec = co_await WriteAll(bhttp::make_chunk(buffers));
    } else {
      ec = co_await WriteAll(buffers);
    }
    if (ec) co_return Failed(ec);
    co_return Ok();
  }

  [[nodiscard]] bool ClientGone() const override { return gone_; }

 private:
  core::Result<void> Failed(const beast::error_code& ec) {
    write_failed_ = true;
    return core::Fail(WriteError(ec));
  }

  core::Result<void> TooLarge() const {
    return core::Fail(
        ErrBodyTooLarge().Wrap("http: request body larger than " + std::to_string(limits_.body) + " bytes"));
  }

  // Every write is bounded: a client that stops reading cannot hold the
  // connection (and what the handler keeps for it) for ever.
  // After a failed write (the peer reset the connection) no further write is
  // tried: on such a socket a write was seen to wait without end, leaving the
  // connection open for good.
  template <class Buffers>
  net::awaitable<beast::error_code> WriteAll(const Buffers& buffers) {
    if (write_failed_) co_return beast::error_code(net::error::broken_pipe);
    stream_.expires_after(limits_.write);
    auto [ec, n] = co_await net::async_write(stream_, buffers, WholeWrites, kTuple);
    stream_.expires_never();
    co_return ec;
  }

  // Asio's own condition hands the socket at most 64 KiB per call: a window
  // of rows took several system calls (and waits on the stream's timer) where
  // the socket's buffer would take it in one.
  static std::size_t WholeWrites(const beast::error_code& ec, std::size_t /*written*/) {
    return ec ? 0 : std::numeric_limits<std::size_t>::max() / 2;
  }

  // A read bound, shortened to what is left of the whole-request limit.
  void ArmRead(std::chrono::milliseconds bound) {
    auto at = std::chrono::steady_clock::now() + bound;
    if (request_deadline_ && *request_deadline_ < at) at = *request_deadline_;
    stream_.expires_at(at);
  }

  void CloseSocket() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  // Ends the connection. Input the server never read (a body no route took,
  // a refused request) would turn the close into a reset that can destroy the
  // answer on its way: stop sending first and let the client see the end.
  net::awaitable<void> Close() {
    if (stream_.socket().is_open() && !killed_ && !gone_ && (buffer_.size() > 0 || (parser_ && !parser_->is_done()))) {
      co_await DrainBeforeClose();
    }
    CloseSocket();
  }

  // Waits for the first byte of the next request: a new connection within the
  // head bound, a kept-alive one within the idle bound. The connection counts
  // as idle (closed at once by a shutdown) until the byte arrives.
  net::awaitable<bool> AwaitRequest(bool first) {
    idle_ = true;
    parser_.reset();
    request_deadline_.reset();
    if (server_->closing || killed_) co_return false;
    if (first) head_started_ = std::chrono::steady_clock::now();
    if (buffer_.size() == 0) {
      stream_.expires_after(first ? limits_.head : limits_.idle);
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), kTuple);
      if (ec) co_return false;
      buffer_.commit(n);
      if (!first) head_started_ = std::chrono::steady_clock::now();
    } else if (!first) {
      head_started_ = std::chrono::steady_clock::now();
    }
    idle_ = false;
    if (limits_.request) request_deadline_ = head_started_ + *limits_.request;
    co_return !killed_;
  }

  net::awaitable<std::optional<Request>> ReadHead() {
    parser_ = std::make_unique<RequestParser>();
    RequestParser& parser = *parser_;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits_.header, UINT32_MAX)));
    parser.body_limit(boost::none);  // the body is the route's to read, under its own limit
    auto head_deadline = head_started_ + limits_.head;
    if (request_deadline_ && *request_deadline_ < head_deadline) head_deadline = *request_deadline_;
    stream_.expires_at(head_deadline);
    auto [ec, n] = co_await bhttp::async_read_header(stream_, buffer_, parser, kTuple);
    stream_.expires_never();
    if (ec == bhttp::error::header_limit) co_return co_await Refuse(bhttp::status::request_header_fields_too_large);
    if (ec) co_return co_await Abandon(ec);
    auto req = Complete(parser);
    if (!req) co_return co_await Refuse(bhttp::status::bad_request);
    co_return req;
  }

  std::optional<Request> Complete(RequestParser& parser) {
    Request r = std::move(parser.req);
    auto target = ParseTarget(r.target);
    if (!target) return std::nullopt;
    r.path = std::move(target->path);
    r.raw_query = std::move(target->raw_query);
    r.protocol = parser.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
    r.host = !target->host.empty() ? target->host : std::string(r.Header("Host"));
    r.remote_addr = remote_addr_;
    r.content_length = parser.chunked() ? -1 : static_cast<std::int64_t>(parser.content_length().value_or(0));
    version_ = parser.version;
    keep_alive_ = parser.keep_alive();
    head_request_ = parser.verb == bhttp::verb::head;
    return r;
  }

  // A request that could not be read: malformed ones get 400, a closed or
  // timed-out connection is just dropped.
  net::awaitable<std::optional<Request>> Abandon(const beast::error_code& ec) {
    if (IsProtocolError(ec)) co_return co_await Refuse(bhttp::status::bad_request);
    co_return std::nullopt;
  }

  // Answers a request that never reaches a handler; the connection then closes.
  net::awaitable<std::optional<Request>> Refuse(bhttp::status status) {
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

  // Stop sending, then read (and drop) what is left for a moment.
  net::awaitable<void> DrainBeforeClose() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(500ms);
    std::array<char, kReadChunk> sink{};
    for (;;) {
      auto [rec, n] = co_await stream_.async_read_some(net::buffer(sink), kTuple);
      if (rec) break;
    }
  }

  // Runs one request; true when the connection stays open for the next one.
  net::awaitable<bool> Serve(Request req) {
    auto req_ctx = conn_ctx_.WithCancel();
    gone_ = false;
    peeked_ = false;
    write_failed_ = false;
    head_keep_alive_ = true;
    chunked_ = true;
    req_ctx_ = req_ctx;
    Exchange ex(std::move(req), req_ctx, this);
    server_->release->Busy();
    watching_ = watch_finished_ = chain_done_ = false;
    StartWatch();
    co_await RunChain(ex);
    co_await StopWatch();
    if (peeked_) {
      auto room = buffer_.prepare(1);
      *static_cast<char*>(room.data()) = peek_byte_;
      buffer_.commit(1);
    }
    // A body left unread leaves the connection at an unknown place in the input.
    const bool body_done = parser_->is_done();
    const bool keep = keep_alive_ && head_keep_alive_ && body_done && !server_->closing && !gone_ && !killed_ &&
                      stream_.socket().is_open();
    core::Result<void> sent;
    // A client that only half-closed still reads: answer even when it has "gone".
    if (killed_ || !stream_.socket().is_open() || write_failed_) {
      sent = core::Fail(killed_ ? ErrServerClosed() : core::Error::New("http: connection closed"));
    } else if (ex.Streaming()) {
      sent = co_await EndStream(ex);
    } else {
      sent = co_await SendBuffered(ex, keep);
    }
    req_ctx.Cancel();
    server_->release->Idle();
    co_return keep&& sent && !write_failed_;
  }

  net::awaitable<void> RunChain(Exchange& ex) {
    std::exception_ptr failure;
    try {
      co_await server_->router->Serve(ex);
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
  void StartWatch() {
    if (watching_ || chain_done_ || !parser_->is_done() || !stream_.socket().is_open()) return;
    watching_ = true;
    auto done = [this, ctx = req_ctx_](const beast::error_code& ec, std::size_t n) {
      watch_finished_ = true;
      if (!ec && n == 1) {
        peeked_ = true;
      } else if (ec && ec != net::error::operation_aborted) {
        gone_ = true;
        ctx.Cancel(ErrClientGone());
        if (ec != net::error::eof) CloseSocket();
      }
      watch_done_.cancel();
    };
    stream_.socket().async_read_some(net::buffer(&peek_byte_, 1),
                                     net::bind_cancellation_slot(watch_cancel_.slot(), std::move(done)));
  }

  // Ends the watch and waits until its completion has run.
  net::awaitable<void> StopWatch() {
    chain_done_ = true;
    if (!watching_ || watch_finished_) co_return;
    watch_done_.expires_at(net::steady_timer::time_point::max());
    watch_cancel_.emit(net::cancellation_type::terminal);
    if (!watch_finished_) (void)co_await watch_done_.async_wait(kTuple);
  }

  net::awaitable<core::Result<void>> EndStream(Exchange& ex) {
    std::string rest = ex.TakeBody();
    if (auto r = co_await SendChunk(rest); !r) co_return r;
    if (head_request_ || !chunked_) co_return Ok();
    if (auto ec = co_await WriteAll(bhttp::make_chunk_last()); ec) co_return Failed(ec);
    co_return Ok();
  }

  net::awaitable<core::Result<void>> SendBuffered(Exchange& ex, bool keep_alive) {
    bhttp::response<bhttp::string_body> res;
    res.version(version_);
    res.result(WireStatus(ex.Status()));
    CopyHeaders(ex.ResponseHeaders(), res);
    res.keep_alive(keep_alive);
    const unsigned code = res.result_int();
    if (code / 100 != 1 && code != 204 && code != 304) res.body() = ex.TakeBody();  // others carry no body
    res.prepare_payload();
    beast::error_code ec;
    stream_.expires_after(limits_.write);
    if (head_request_) {
      bhttp::response_serializer<bhttp::string_body> sr{res};
      std::tie(ec, std::ignore) = co_await bhttp::async_write_header(stream_, sr, kTuple);
    } else {
      std::tie(ec, std::ignore) = co_await bhttp::async_write(stream_, res, kTuple);
    }
    stream_.expires_never();
    if (ec) co_return Failed(ec);
    co_return Ok();
  }

  const std::shared_ptr<Server::Impl> server_;
  const Limits& limits_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  net::steady_timer watch_done_;  // cancelled when the peer watch has finished
  net::cancellation_signal watch_cancel_;
  std::uint64_t id_;
  std::string remote_addr_;
  core::Context conn_ctx_;
  bool idle_ = true;
  bool killed_ = false;
  // Per request.
  std::unique_ptr<RequestParser> parser_;
  std::chrono::steady_clock::time_point head_started_;
  std::optional<std::chrono::steady_clock::time_point> request_deadline_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_keep_alive_ = true;
  bool head_request_ = false;
  bool chunked_ = true;
  bool gone_ = false;
  bool write_failed_ = false;
  bool peeked_ = false;
  char peek_byte_ = 0;
  core::Context req_ctx_;
  bool watching_ = false;
  bool watch_finished_ = false;
  bool chain_done_ = false;
};

net::awaitable<core::Result<void>> Server::Impl::Start(core::Context ctx) {
  {
    std::lock_guard lock(mu);
    if (closing) co_return core::Fail(ErrServerClosed().Wrap(kStartFailed));
    if (started) co_return core::Fail(core::Error::New("http: Server already started").Wrap(kStartFailed));
    started = true;
  }
  base = ctx;
  auto ep = co_await Resolve();
  if (!ep) co_return core::Fail(ep.error().Wrap(kStartFailed));
  if (auto listening = Listen(*ep); !listening) co_return core::Fail(listening.error().Wrap(kStartFailed));
  // Only now: whoever reads the line can connect.
  observability::Logger().InfofWithCtx(ctx, "HTTP server listening on {}", Address());
  max_connections = ConnectionCap(settings.max_connections);
  auto on_end = [](std::exception_ptr e) {
    if (e) observability::Logger().Errorf("http: accept loop failed");
  };
  net::co_spawn(*accept_strand, Accepting(shared_from_this()), on_end);
  co_await stopped.Wait();
  if (!stopped.Done()) Close();  // the wait itself was cancelled: nobody is left to stop the server
  co_return core::Fail(ErrServerClosed().Wrap(kStartFailed));
}

net::awaitable<core::Result<tcp::endpoint>> Server::Impl::Resolve() {
  const std::string where = "listen tcp " + Address();
  if (settings.port > 65535) co_return core::Fail(where + ": invalid port");
  tcp::resolver resolver(co_await net::this_coro::executor);
  auto [ec, results] =
      co_await resolver.async_resolve(settings.host, std::to_string(settings.port), tcp::resolver::passive, kTuple);
  if (ec) co_return core::Fail(where + ": lookup " + settings.host + ": " + ec.message());
  if (results.empty()) co_return core::Fail(where + ": no address");
  co_return results.begin()->endpoint();
}

core::Result<void> Server::Impl::Listen(const tcp::endpoint& ep) {
  std::lock_guard lock(mu);
  if (closing) return core::Fail(ErrServerClosed());
  beast::error_code ec;
  std::string_view step = "socket";
  acceptor->open(ep.protocol(), ec);
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) {
    step = "bind";
    acceptor->bind(ep, ec);
  }
  if (!ec) {
    step = "listen";
    acceptor->listen(net::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    beast::error_code ignored;
    acceptor->close(ignored);
    return core::Fail("listen tcp " + Address() + ": " + std::string(step) + ": " + ec.message());
  }
  port = acceptor->local_endpoint(ec).port();
  return Ok();
}

net::awaitable<void> Server::Impl::Accepting(std::shared_ptr<Impl> self) { co_await self->AcceptLoop(); }

net::awaitable<void> Server::Impl::AcceptLoop() {
  auto backoff = std::chrono::milliseconds(0);
  while (!closing) {
    // Only at the cap: no coroutine frame per accepted connection.
    if (Count() >= max_connections) {
      co_await AwaitRoom();
      if (closing) break;
    }
    auto [ec, socket] = co_await acceptor->async_accept(net::make_strand(io), kTuple);
    if (closing) break;
    if (ec) {
      // Out of descriptors and the like: wait and try again rather than stop serving.
      backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
      observability::Logger().Errorf("http: Accept error: {}; retrying in {}ms", ec.message(), backoff.count());
      net::steady_timer t(*accept_strand, backoff);
      co_await t.async_wait(kTuple);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    StartSession(std::move(socket));
  }
  beast::error_code ignored;
  acceptor->close(ignored);
  co_await (drained.Wait() || killed.Wait());
  stopped.Cancel();
}

// Waits while the connection cap is reached; the clients beyond it wait in the
// listen queue until a connection ends.
net::awaitable<void> Server::Impl::AwaitRoom() {
  bool logged = false;
  while (!closing && Count() >= max_connections) {
    if (!logged) {
      observability::Logger().Warningf("http: {} connections open, the limit; new connections wait", max_connections);
      logged = true;
    }
    // Woken by a connection that ends; the bound covers a wake-up that came first.
    room->expires_after(100ms);
    (void)co_await room->async_wait(kTuple);
  }
}

void Server::Impl::StartSession(tcp::socket socket) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mu);
    s = std::make_shared<Session>(shared_from_this(), std::move(socket), ++next_id);
    sessions.emplace(next_id, s);
  }
  auto on_end = [](std::exception_ptr e) {
    if (e) observability::Logger().Errorf("http: connection task failed");
  };
  net::co_spawn(s->Executor(), Session::Run(s), on_end);
}

void Server::Impl::Remove(std::uint64_t id) {
  bool last = false;
  bool at_cap = false;
  {
    std::lock_guard lock(mu);
    at_cap = !closing && sessions.size() >= max_connections;  // once closing, the strand may be gone
    sessions.erase(id);
    last = closing && sessions.empty();
  }
  if (last) drained.Cancel();
  if (at_cap) net::post(*accept_strand, [self = shared_from_this()] { self->room->cancel(); });
}

std::size_t Server::Impl::Count() {
  std::lock_guard lock(mu);
  return sessions.size();
}

std::vector<std::shared_ptr<Session>> Server::Impl::Snapshot() {
  std::vector<std::shared_ptr<Session>> out;
  std::lock_guard lock(mu);
  for (auto& [id, weak] : sessions) {
    if (auto s = weak.lock()) out.push_back(std::move(s));
  }
  return out;
}

void Server::Impl::CloseIdle() {
  for (auto& s : Snapshot()) net::post(s->Executor(), [s] { s->CloseIfIdle(); });
}

void Server::Impl::KillAll() {
  killed.Cancel();
  for (auto& s : Snapshot()) net::post(s->Executor(), [s] { s->Kill(); });
}

void Server::Impl::CancelAccept() {
  net::post(*accept_strand, [self = shared_from_this()] {
    beast::error_code ignored;
    self->acceptor->cancel(ignored);
  });
}

void Server::Impl::Close() {
  {
    std::lock_guard lock(mu);
    closing = true;
  }
  CancelAccept();
  KillAll();
}

net::awaitable<core::Result<void>> Server::Impl::Shutdown(core::Context ctx) {
  bool empty = false;
  {
    std::lock_guard lock(mu);
    closing = true;
    empty = sessions.empty();
  }
  if (empty) drained.Cancel();
  CancelAccept();
  CloseIdle();
  auto first = co_await (drained.Wait() || ctx.Wait());
  if (first.index() == 0 || drained.Done()) co_return Ok();
  KillAll();
  co_return core::Fail(ctx.Err() ? ctx.Err() : core::Canceled());
}

// The last holder is gone: nothing of the server runs any more.
void Server::Impl::Stop() {
  stopped.Cancel();
  if (release) release->Stop();
}

Server::Server(ServerSettings settings, std::shared_ptr<Router> router, net::io_context& io,
               std::shared_ptr<core::BlockingPool> blocking)
    : impl_(std::make_shared<Impl>(std::move(settings), std::move(router), io, std::move(blocking))) {}

// Connections still open are closed on their strands; what is left of their
// tasks ends there or is dropped with the owner's io_context.
Server::~Server() {
  impl_->stopped.Cancel();
  impl_->Close();
}

std::string Server::Address() const { return impl_->Address(); }

std::uint16_t Server::BoundPort() const { return impl_->port; }

std::size_t Server::Connections() const { return impl_->Count(); }

int Server::MemoryReleases() const { return impl_->release ? impl_->release->Releases() : 0; }

net::awaitable<core::Result<void>> Server::Start(core::Context ctx) {
  auto impl = impl_;  // keeps the state alive while waiting
  co_return co_await impl->Start(std::move(ctx));
}

net::awaitable<core::Result<void>> Server::Shutdown(core::Context ctx) {
  auto impl = impl_;
  co_return co_await impl->Shutdown(std::move(ctx));
}

}  // namespace dbpg::http
