#pragma once
// A real server on an ephemeral loopback port, driven from the test thread,
// and a raw-socket HTTP/1.1 client that shows chunk framing as sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/context.hpp"
#include "http/server.hpp"

namespace dbpg::http::testing {

using namespace std::chrono_literals;

// Upper bound for waits that must end; never a speed requirement.
inline constexpr auto kPatience = 10s;

// Runs a coroutine to completion on `io` and blocks the calling (test) thread for its result.
template <class T, class F>
T RunOn(boost::asio::io_context& io, F make) {
  auto done = std::make_shared<std::promise<T>>();
  auto body = [done, make = std::move(make)]() mutable -> boost::asio::awaitable<void> {
    done->set_value(co_await make());
  };
  boost::asio::co_spawn(io, std::move(body), boost::asio::detached);
  return done->get_future().get();
}

// The shell's side: an io_context on its own thread awaits Start and Shutdown.
class TestServer {
 public:
  explicit TestServer(std::shared_ptr<Router> router, ServerSettings settings = {},
                      core::Context base = core::Context::Background())
      : work_(io_.get_executor()) {
    settings.host = "127.0.0.1";
    if (settings.port == ServerSettings{}.port) settings.port = 0;  // the default becomes an ephemeral port
    server_ = std::make_shared<Server>(std::move(settings), std::move(router));
    thread_ = std::thread([this] { io_.run(); });
    auto server = server_;
    auto promise = std::make_shared<std::promise<core::Result<void>>>();
    start_ = promise->get_future().share();
    auto start = [server, promise, base]() -> boost::asio::awaitable<void> {
      promise->set_value(co_await server->Start(base));
    };
    boost::asio::co_spawn(io_, std::move(start), boost::asio::detached);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (server_->BoundPort() == 0 && start_.wait_for(1ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until) {
    }
  }

  ~TestServer() {
    if (start_.wait_for(0s) != std::future_status::ready) (void)Shutdown(kPatience);
    start_.wait_for(kPatience);
    work_.reset();
    io_.stop();
    thread_.join();
    server_.reset();
  }

  [[nodiscard]] std::uint16_t Port() const { return server_->BoundPort(); }
  Server& server() { return *server_; }
  boost::asio::io_context& io() { return io_; }

  // Shutdown with a time limit, waited for on the test thread.
  core::Result<void> Shutdown(std::chrono::milliseconds limit) { return ShutdownAsync(limit).get(); }
  std::future<core::Result<void>> ShutdownAsync(std::chrono::milliseconds limit) {
    auto server = server_;
    auto promise = std::make_shared<std::promise<core::Result<void>>>();
    auto fut = promise->get_future();
    auto ex = io_.get_executor();
    auto body = [server, promise, limit, ex]() -> boost::asio::awaitable<void> {
      auto ctx = core::Context::Background().WithTimeout(ex, limit);
      promise->set_value(co_await server->Shutdown(ctx));
    };
    boost::asio::co_spawn(io_, std::move(body), boost::asio::detached);
    return fut;
  }

  // What Start returned (waits for it).
  core::Result<void> StartResult() {
    if (start_.wait_for(kPatience) != std::future_status::ready) return core::Fail("Start did not return");
    return start_.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  std::shared_ptr<Server> server_;
  std::shared_future<core::Result<void>> start_;
};

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> chunks;  // chunk payloads of a chunked body, in order

  [[nodiscard]] std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    }
    return {};
  }
};

inline std::string RequestText(std::string_view method, std::string_view target, std::string_view body = {},
                               std::string_view extra_headers = {}) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n";
  out += extra_headers;
  if (!body.empty() || method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// Blocking client over a plain socket with a receive time limit, so a broken
// server fails a test instead of hanging it.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{static_cast<time_t>(kPatience.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool Connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Ends the sending side only; responses can still be read.
  void HalfClose() { ::shutdown(fd_, SHUT_WR); }

  // Status line and headers of the next response.
  std::optional<Response> ReadHead() {
    auto end = FillUntil("\r\n\r\n");
    if (!end) return std::nullopt;
    std::string head = buf_.substr(0, *end);
    buf_.erase(0, *end + 4);
    Response r;
    auto line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    r.status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace_back(line.substr(0, colon), value);
      pos = next + 2;
    }
    return r;
  }

  // Payload of the next chunk; "" for the last one, nullopt on a broken stream.
  std::optional<std::string> ReadChunk() {
    auto end = FillUntil("\r\n");
    if (!end) return std::nullopt;
    std::size_t size = std::stoul(buf_.substr(0, *end), nullptr, 16);
    buf_.erase(0, *end + 2);
    if (!FillSize(size + 2)) return std::nullopt;
    std::string data = buf_.substr(0, size);
    buf_.erase(0, size + 2);
    return data;
  }

  // One whole response (chunked, with Content-Length, or until close).
  std::optional<Response> Read(bool head_request = false) {
    auto r = ReadHead();
    if (!r) return std::nullopt;
    if (head_request || r->status == 204 || r->status == 304) return r;
    if (r->Header("Transfer-Encoding") == "chunked") {
      for (;;) {
        auto chunk = ReadChunk();
        if (!chunk) return std::nullopt;
        if (chunk->empty()) break;
        r->body += *chunk;
        r->chunks.push_back(std::move(*chunk));
      }
    } else if (auto len = r->Header("Content-Length"); !len.empty()) {
      std::size_t n = std::stoul(len);
      if (!FillSize(n)) return std::nullopt;
      r->body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else {
      while (Fill()) {
      }
      r->body = std::exchange(buf_, {});
    }
    return r;
  }

  std::optional<Response> Do(std::string_view method, std::string_view target, std::string_view body = {},
                             std::string_view extra_headers = {}) {
    if (!Send(RequestText(method, target, body, extra_headers))) return std::nullopt;
    return Read(method == "HEAD");
  }

  // True when the server closed the connection (reads and drops anything before the end).
  bool ClosedByPeer() {
    char tmp[4096];
    for (;;) {
      auto n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  bool Fill() {
    char tmp[16384];
    auto n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<std::size_t> FillUntil(std::string_view delim) {
    for (;;) {
      if (auto p = buf_.find(delim); p != std::string::npos) return p;
      if (!Fill()) return std::nullopt;
    }
  }
  bool FillSize(std::size_t n) {
    while (buf_.size() < n) {
      if (!Fill()) return false;
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

// One request on a fresh connection.
inline std::optional<Response> Fetch(std::uint16_t port, std::string_view method, std::string_view target,
                                     std::string_view body = {}, std::string_view extra_headers = {}) {
  RawClient c(port);
  return c.Do(method, target, body, extra_headers);
}

// Blocks the test thread until ctx ends (bounded).
inline bool WaitDone(const core::Context& ctx) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!ctx.Done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return ctx.Done();
}

}  // namespace dbpg::http::testing
