#pragma once
// Test helpers: run coroutines, pass requests through a router, and serve a
// router over real HTTP on a loopback port.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "core/blocking_pool.hpp"
#include "core/context.hpp"
#include "http/exchange.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace dbpg::telemetry_test {

namespace asio = boost::asio;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The request as the server would hand it to the router.
inline http::Request MakeRequest(std::string method, std::string target, Headers headers = {}, std::string body = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  r.raw_query = q == std::string::npos ? "" : target.substr(q + 1);
  r.protocol = "HTTP/1.1";
  r.host = "127.0.0.1:6050";
  r.remote_addr = "127.0.0.1:40000";
  r.headers = std::move(headers);
  r.headers.emplace_back("Host", r.host);
  if (!body.empty()) r.content_length = static_cast<std::int64_t>(body.size());
  r.body = std::move(body);
  return r;
}

struct Served {
  int status = 0;
  std::string body;
  Headers headers;
  core::Context ctx;  // the request context when the chain returned
};

// Runs one request through router.Serve on a private loop (the server's
// buffered path: body = everything written).
inline Served Serve(const http::Router& router, http::Request req, core::Context ctx = {}) {
  asio::io_context io;
  auto ex = std::make_shared<http::Exchange>(std::move(req), std::move(ctx), nullptr);
  std::exception_ptr failure;
  auto run = [&router, ex]() -> asio::awaitable<void> { co_await router.Serve(*ex); };
  asio::co_spawn(io, run, [&failure](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return {ex->Status(), ex->Body(), ex->ResponseHeaders(), ex->Ctx()};
}

inline std::string HeaderOf(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return {};
}

// The router served by http::Server on 127.0.0.1 with an ephemeral port.
class LiveServer {
 public:
  explicit LiveServer(std::shared_ptr<http::Router> router, core::Context base = {}) {
    http::ServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 0;
    server_ = std::make_shared<http::Server>(settings, std::move(router), io_, blocking_);
    auto start = [s = server_, base]() -> asio::awaitable<void> { (void)co_await s->Start(base); };
    asio::co_spawn(io_, start, asio::detached);
    // The loop ends once the server has shut down and its connections are gone.
    for (auto& t : threads_) t = std::thread([this] { io_.run(); });
    for (int i = 0; i < 500 && server_->BoundPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;
  ~LiveServer() {
    auto stop = [s = server_]() -> asio::awaitable<void> {
      auto ctx = core::Context::Background().WithTimeout(co_await asio::this_coro::executor, std::chrono::seconds(5));
      (void)co_await s->Shutdown(ctx);
    };
    asio::co_spawn(io_, stop, asio::detached);
    for (auto& t : threads_) t.join();
  }

  [[nodiscard]] std::uint16_t Port() const { return server_->BoundPort(); }

  struct Response {
    int status = 0;
    std::string head;
    std::string body;
  };

  // One request on a fresh connection ("Connection: close"); reads to EOF.
  Response Request(const std::string& method, const std::string& target, const Headers& headers = {}) const {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), Port()});
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    req += "\r\n";
    asio::write(socket, asio::buffer(req));
    std::string raw;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(raw), ec);
    Response out;
    const auto split = raw.find("\r\n\r\n");
    out.head = raw.substr(0, split);
    out.body = split == std::string::npos ? "" : raw.substr(split + 4);
    if (out.head.size() > 12) out.status = std::stoi(out.head.substr(9, 3));
    if (out.head.find("chunked") != std::string::npos) out.body = Dechunk(out.body);
    return out;
  }

 private:
  static std::string Dechunk(std::string_view in) {
    std::string out;
    while (true) {
      const auto eol = in.find("\r\n");
      if (eol == std::string_view::npos) return out;
      const std::size_t n = std::stoul(std::string(in.substr(0, eol)), nullptr, 16);
      if (n == 0) return out;
      out.append(in.substr(eol + 2, n));
      in.remove_prefix(eol + 2 + n + 2);
    }
  }

  asio::io_context io_;
  std::shared_ptr<core::BlockingPool> blocking_ = std::make_shared<core::BlockingPool>(1);
  std::shared_ptr<http::Server> server_;
  std::thread threads_[2];
};

}  // namespace dbpg::telemetry_test
