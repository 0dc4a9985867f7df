/*
 * Performs one HTTP/1.1 exchange per call: parse the URL, take an idle connection or dial one,
 * write the request, read the response head, and hand the socket with its parser to a BodyReader.
 * The caller pulls the body through that reader, and reaching its end is what can put the
 * connection back into the pool. The pool belongs to the io_context and is shared by the
 * transports running there, each under its own key prefix. Socket operations race against the
 * request's context, and a connection whose exchange fails is destroyed rather than pooled.
 */
#include "remote/http_transport.hpp"

#include <poll.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace dbpg::remote {

namespace {

constexpr std::size_t kChunkSize = 32 * 1024;
constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;

using Parser = bhttp::response_parser<bhttp::buffer_body>;

// A socket and the bytes already received from it. Reading the head may pull in the start of the
// body, so buffer has to travel with socket from Exchange to BodyReader.
struct Conn {
  explicit Conn(const asio::any_io_executor& ex) : socket(ex) {}
  tcp::socket socket;
  boost::beast::flat_buffer buffer;
};

struct Target {
  std::string host;  // to connect to, without brackets
  std::string port;
  std::string host_port;  // for the Host header
  std::string target;     // path and query
  [[nodiscard]] std::string Key() const { return host_port; }
};

// A peer that closed an idle connection (or sent something unasked) makes it
// readable; such a connection is not reused.
bool StillOpen(Conn& c) {
  // Bytes left in buffer belong to no request, so the connection counts as unusable. The poll
  // below has a zero time-out and does not block; 0 means no event, while data, a hang-up or a
  // poll error gives another value.
  if (!c.socket.is_open() || c.buffer.size() != 0) return false;
  pollfd p{c.socket.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// Sockets are bound to the io_context itself, not to the caller's strand, so
// that a pooled connection suits any task of that context.
asio::any_io_executor IoExecutor(const asio::any_io_executor& ex) {
  if (const auto* strand = ex.target<asio::strand<asio::io_context::executor_type>>()) {
    return strand->get_inner_executor();
  }
  return ex;
}

// Idle connections live in a service of their io_context, so that they are
// closed when that context shuts down, before the reactor they use is gone.
class IdleConnections : public asio::execution_context::service {
 public:
  using key_type = IdleConnections;
  static inline asio::execution_context::id id;

  explicit IdleConnections(asio::execution_context& ctx) : service(ctx) {}

  std::unique_ptr<Conn> Take(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = idle_.find(key);
    if (it == idle_.end()) return nullptr;
    auto& q = it->second;
    while (!q.empty()) {
      std::unique_ptr<Conn> c = std::move(q.back());
      q.pop_back();
      if (StillOpen(*c)) return c;
    }
    return nullptr;
  }

  void Put(const std::string& key, std::unique_ptr<Conn> c, std::size_t max_idle) {
    std::lock_guard lock(mu_);
    auto& q = idle_[key];
    // When the list is full, c is not stored and closes as it goes out of scope: with max_idle 100
    // the 101st idle connection is dropped.
    if (q.size() < max_idle) q.push_back(std::move(c));
  }

 private:
  void shutdown() override {
    std::lock_guard lock(mu_);
    idle_.clear();
  }

  std::mutex mu_;
  std::unordered_map<std::string, std::deque<std::unique_ptr<Conn>>> idle_;
};

IdleConnections& IdleOf(const asio::any_io_executor& ex) {
  return asio::use_service<IdleConnections>(asio::query(ex, asio::execution::context));
}

std::uint64_t NextTransportId() {
  static std::atomic<std::uint64_t> next{0};
  return ++next;
}

// Held by the transport function and by each BodyReader, so the settings outlive the transport
// while a body is still being read.
struct Shared {
  explicit Shared(TransportSettings s) : settings(std::move(s)) {}
  TransportSettings settings;
  // Keeps this transport's connections apart from other transports' in the same context.
  const std::string id = std::to_string(NextTransportId()) + "|";
};

// "Get", "Post" ...: the method as the error texts name it.
std::string MethodWord(const std::string& method) {
  std::string out = method;
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = static_cast<char>(std::tolower(out[i]));
  return out;
}

core::Error UrlError(const Request& req, const core::Error& cause) {
  return cause.Wrap(fmt::format("{} \"{}\"", MethodWord(req.method), req.url));
}

// For host h with port 8080, path /a and query b=1, host_port is h:8080 and target is /a?b=1.
// Without a port and a path, port is 80 and target is /. A fragment is left out of the target.
core::Result<Target> ParseTarget(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return core::Fail(fmt::format("parse \"{}\": {}", url, u.error().message()));
  if (u->scheme() != "http") return core::Fail(fmt::format("unsupported protocol scheme \"{}\"", u->scheme()));
  if (u->host().empty()) return core::Fail("http: no Host in request URL");
  Target t;
  t.host = u->host_address();
  t.port = u->has_port() ? std::string(u->port()) : "80";
  t.host_port = std::string(u->encoded_host_and_port());
  t.target = u->encoded_path().empty() ? "/" : std::string(u->encoded_path());
  if (u->has_query()) t.target += "?" + std::string(u->encoded_query());
  return t;
}

core::Error IoError(const char* what, const boost::system::error_code& ec) {
  return core::Error::New(fmt::format("{}: {}", what, ec.message()));
}

// Resolves and connects, each raced against the context; index 1 in the variant means the context
// ended first. as_tuple matters here: || waits for a success, so an operation that threw its error
// would leave the race waiting for the context.
asio::awaitable<core::Result<std::unique_ptr<Conn>>> Dial(const Target& t, const core::Context& ctx) {
  auto ex = IoExecutor(co_await asio::this_coro::executor);
  tcp::resolver resolver(ex);
  auto resolved = co_await (resolver.async_resolve(t.host, t.port, asio::as_tuple(asio::use_awaitable)) || ctx.Wait());
  if (resolved.index() == 1) co_return core::Fail(ctx.Err());
  auto [rec, endpoints] = std::get<0>(std::move(resolved));
  const std::string dial = fmt::format("dial tcp {}:{}", t.host, t.port);
  if (rec) co_return core::Fail(IoError(dial.c_str(), rec));
  auto conn = std::make_unique<Conn>(ex);
  auto connected =
      co_await (asio::async_connect(conn->socket, endpoints, asio::as_tuple(asio::use_awaitable)) || ctx.Wait());
  if (connected.index() == 1) co_return core::Fail(ctx.Err());
  if (auto ec = std::get<0>(std::get<0>(connected)); ec) co_return core::Fail(IoError(dial.c_str(), ec));
  boost::system::error_code ignored;
  conn->socket.set_option(tcp::no_delay(true), ignored);
  co_return conn;
}

template <class Body>
void SetHead(bhttp::request<Body>& m, const Request& req, const Target& t, const TransportSettings& s) {
  // Beast throws when method() is given verb::unknown, so a method it does not know is passed as
  // text.
  const auto verb = bhttp::string_to_verb(req.method);
  if (verb == bhttp::verb::unknown) {
    m.method_string(req.method);
  } else {
    m.method(verb);
  }
  m.target(t.target);
  m.version(11);
  m.set(bhttp::field::host, req.host.empty() ? t.host_port : req.host);
  if (!req.headers.Has("User-Agent")) m.set(bhttp::field::user_agent, s.user_agent);
  // Runs last, so that the caller's fields replace the defaults above, Host included.
  for (const auto& [k, v] : req.headers.Fields()) m.set(k, v);
}

// Runs one socket operation against the context. The operation's error gets what as its prefix, as
// in "write: Broken pipe", while the end of the context returns ctx.Err() without a prefix.
template <class Op>
asio::awaitable<core::Result<void>> Io(Op op, const core::Context& ctx, const char* what) {
  auto r = co_await (std::move(op) || ctx.Wait());
  if (r.index() == 1) co_return core::Fail(ctx.Err());
  if (auto ec = std::get<0>(std::get<0>(r)); ec) co_return core::Fail(IoError(what, ec));
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> WriteStreamed(Conn& c, const Request& req, const Target& t,
                                                  const TransportSettings& s) {
  bhttp::request<bhttp::empty_body> m;
  SetHead(m, req, t, s);
  m.chunked(true);
  bhttp::request_serializer<bhttp::empty_body> sr{m};
  if (auto r =
          co_await Io(bhttp::async_write_header(c.socket, sr, asio::as_tuple(asio::use_awaitable)), req.ctx, "write");
      !r) {
    co_return r;
  }
  // One read becomes one chunk of at most 32768 bytes: 70000 bytes delivered in full reads go out
  // as 32768, 32768 and 4464.
  std::vector<char> buf(kChunkSize);
  for (;;) {
    auto n = co_await (req.stream->Read(buf) || req.ctx.Wait());
    if (n.index() == 1) co_return core::Fail(req.ctx.Err());
    auto& got = std::get<0>(n);
    if (!got) co_return core::Fail(got.error());
    // A read of 0 ends the stream; it must not be sent as a chunk, because a zero-size chunk ends
    // the body in HTTP.
    if (*got == 0) break;
    auto w = co_await Io(asio::async_write(c.socket, bhttp::make_chunk(asio::buffer(buf.data(), *got)),
                                           asio::as_tuple(asio::use_awaitable)),
                         req.ctx, "write");
    if (!w) co_return w;
  }
  co_return co_await Io(asio::async_write(c.socket, bhttp::make_chunk_last(), asio::as_tuple(asio::use_awaitable)),
                        req.ctx, "write");
}

asio::awaitable<core::Result<void>> WriteRequest(Conn& c, const Request& req, const Target& t,
                                                 const TransportSettings& s) {
  if (req.stream) co_return co_await WriteStreamed(c, req, t, s);
  bhttp::request<bhttp::string_body> m;
  SetHead(m, req, t, s);
  m.body() = req.body;
  // Derives the length fields from the method and the body, so it has to follow both SetHead and
  // the body assignment.
  m.prepare_payload();
  co_return co_await Io(bhttp::async_write(c.socket, m, asio::as_tuple(asio::use_awaitable)), req.ctx, "write");
}

// Reads a body piece by piece; the connection returns to the pool once the
// body was read to its end, and is closed when the body is given up early.
class BodyReader final : public ByteStream {
 public:
  BodyReader(std::shared_ptr<Shared> shared, std::string key, std::unique_ptr<Conn> conn,
             std::unique_ptr<Parser> parser, core::Context ctx)
      : shared_(std::move(shared)),
        key_(std::move(key)),
        conn_(std::move(conn)),
        parser_(std::move(parser)),
        ctx_(std::move(ctx)) {
    // A response without a body, such as a 204 or one with Content-Length 0, is complete with its
    // head, so its connection is released right here.
    if (parser_->is_done()) Finish();
  }

  // Beast reads until buf is full (need_buffer, which is no failure here) or the message ends.
  // body.size counts down the unused room: a 4096-byte buf with 1000 bytes left in the message
  // ends at size 3096, so 1000 is returned, and the next call returns 0. An empty buf also returns
  // 0, without reading.
  asio::awaitable<core::Result<std::size_t>> Read(std::span<char> buf) override {
    if (closed_) co_return core::Fail("http: read on closed response body");
    while (!finished_ && !buf.empty()) {
      auto& body = parser_->get().body();
      body.data = buf.data();
      body.size = buf.size();
      auto r =
          co_await (bhttp::async_read(conn_->socket, conn_->buffer, *parser_, asio::as_tuple(asio::use_awaitable)) ||
                    ctx_.Wait());
      if (r.index() == 1) co_return Drop(ctx_.Err());
      auto [ec, ignored] = std::get<0>(r);
      if (ec && ec != bhttp::error::need_buffer) co_return Drop(IoError("read body", ec));
      const std::size_t n = buf.size() - body.size;
      if (parser_->is_done()) Finish();
      if (n > 0) co_return n;
    }
    co_return std::size_t{0};
  }

  core::Result<void> Close() override {
    closed_ = true;
    // An unread rest would be taken for the next response on this connection, so it is closed
    // instead of pooled.
    if (!finished_) conn_.reset();
    return {};
  }

 private:
  core::Result<std::size_t> Drop(core::Error err) {
    finished_ = true;
    conn_.reset();
    return core::Fail(std::move(err));
  }

  void Finish() {
    finished_ = true;
    // keep_alive is false when the peer asked to close or when the body runs until the end of the
    // connection; the reset below then closes the socket.
    if (parser_->keep_alive() && conn_) {
      auto ex = conn_->socket.get_executor();
      IdleOf(ex).Put(key_, std::move(conn_), shared_->settings.max_idle_per_host);
    }
    conn_.reset();
  }

  std::shared_ptr<Shared> shared_;
  std::string key_;
  std::unique_ptr<Conn> conn_;
  std::unique_ptr<Parser> parser_;
  core::Context ctx_;
  bool finished_ = false;
  bool closed_ = false;
};

Response MakeResponse(const Parser& parser) {
  const auto& h = parser.get();
  Response resp;
  resp.status_code = static_cast<int>(h.result_int());
  const std::string reason =
      h.reason().empty() ? std::string(bhttp::obsolete_reason(h.result())) : std::string(h.reason());
  resp.status = fmt::format("{} {}", resp.status_code, reason);
  for (const auto& f : h) resp.headers.Add(std::string(f.name_string()), std::string(f.value()));
  if (auto n = parser.content_length()) resp.content_length = static_cast<std::int64_t>(*n);
  return resp;
}

struct Attempt {
  core::Result<std::unique_ptr<Parser>> parser;
  bool nothing_received = false;  // the peer answered nothing at all
};

asio::awaitable<Attempt> Exchange(Conn& c, const Request& req, const Target& t, const TransportSettings& s) {
  // A failed write counts as nothing received, since the head was never read; a stale pooled
  // connection can show itself this way.
  if (auto w = co_await WriteRequest(c, req, t, s); !w) co_return Attempt{core::Fail(w.error()), true};
  auto parser = std::make_unique<Parser>();
  parser->body_limit(boost::none);
  parser->header_limit(kMaxHeaderBytes);
  auto r = co_await Io(bhttp::async_read_header(c.socket, c.buffer, *parser, asio::as_tuple(asio::use_awaitable)),
                       req.ctx, "read response");
  // got_some turns true once parsing has begun, so a head cut off halfway is not tried again.
  if (!r) co_return Attempt{core::Fail(r.error()), !parser->got_some()};
  co_return Attempt{std::move(parser), false};
}

asio::awaitable<core::Result<Response>> RoundTrip(std::shared_ptr<Shared> shared, Request req) {
  auto target = ParseTarget(req.url);
  if (!target) co_return core::Fail(UrlError(req, target.error()));
  if (req.ctx.Done()) co_return core::Fail(UrlError(req, req.ctx.Err()));
  auto& idle = IdleOf(co_await asio::this_coro::executor);
  const std::string key = shared->id + target->Key();
  // A pooled connection the peer closed meanwhile fails before any answer:
  // then the request goes once more on a new connection, if it can be sent again.
  for (int attempt = 0;; ++attempt) {
    auto conn = idle.Take(key);
    const bool reused = conn != nullptr;
    if (!conn) {
      auto dialed = co_await Dial(*target, req.ctx);
      if (!dialed) co_return core::Fail(UrlError(req, dialed.error()));
      conn = std::move(*dialed);
    }
    auto a = co_await Exchange(*conn, req, *target, shared->settings);
    if (a.parser) {
      Response resp = MakeResponse(**a.parser);
      resp.body = std::make_shared<BodyReader>(shared, key, std::move(conn), std::move(*a.parser), req.ctx);
      co_return resp;
    }
    // A fresh connection cannot be stale, a stream may already be partly consumed, and attempt ==
    // 0 caps the request at two exchanges. The failed conn is destroyed before the loop goes
    // round.
    const bool again = reused && a.nothing_received && !req.stream && !req.ctx.Done() && attempt == 0;
    if (!again) co_return core::Fail(UrlError(req, a.parser.error()));
  }
}

}  // namespace

RoundTripper NewHTTPTransport(TransportSettings settings) {
  auto shared = std::make_shared<Shared>(std::move(settings));
  // A plain lambda that passes shared by value into the coroutine's frame; a coroutine lambda
  // would reach its capture through the closure, which may be gone when it resumes.
  return [shared](Request req) { return RoundTrip(shared, std::move(req)); };
}

}  // namespace dbpg::remote
