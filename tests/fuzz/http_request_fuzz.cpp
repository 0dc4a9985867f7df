// The HTTP request parser and the connection around it: every input is sent as
// it is on a fresh loopback connection to a real server, whose writing side is
// then closed. The server answers with an HTTP response or closes, within a
// bound, and keeps no connection open afterwards.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/blocking_pool.hpp"
#include "fault.hpp"
#include "http/server.hpp"
#include "rest_service/service.hpp"
#include "support/io_threads.hpp"
#include "wire/plugin_client/get_columns.hpp"

namespace {

using namespace dbpg;
using namespace std::chrono_literals;

using fuzz::Fault;

std::shared_ptr<http::Router> Routes() {
  auto router = std::make_shared<http::Router>();
  router->GET("/api/health-check", [](http::Exchange& ex) -> boost::asio::awaitable<void> {
    ex.JSON(200, R"({"status":"ok"})");
    co_return;
  });
  auto bind = [](http::Exchange& ex) -> boost::asio::awaitable<void> {
    static const auto rest = rest_service::NewRestService();
    wire::plugin_client::GetColumnsRequest req;
    if (auto bound = co_await rest->BindBody(ex, req); !bound) {
      rest->ResponseError(ex, bound.error());
      co_return;
    }
    ex.JSON(200, "{}");
  };
  router->POST("/api/v1/get-columns", bind);
  router->POST("/api/v1/archive/:id/download", bind);
  router->GET("/stream/:n", [](http::Exchange& ex) -> boost::asio::awaitable<void> {
    ex.SetHeader("Content-Type", "application/x-ndjson");
    if (!co_await ex.WriteHeaderNow()) co_return;
    for (int i = 0; i < 3; ++i) {
      ex.Write(R"({"n":)" + std::string(ex.Param("n")) + "}\n");
      if (!co_await ex.Flush()) co_return;
    }
  });
  router->GET("/swagger/*any", [](http::Exchange& ex) -> boost::asio::awaitable<void> {
    ex.JSON(200, "{}");
    co_return;
  });
  return router;
}

// One server for the whole run, on loop threads of its own. The fixture and
// all it holds (the blocking pool included) live as long as the process; its
// threads still run when the fuzzer exits (with 0: findings end the process
// another way), so the process ends before static objects are destroyed.
struct Fixture {
  Fixture() {
    std::atexit([] { std::_Exit(0); });
    http::ServerSettings settings{.host = "127.0.0.1", .port = 0, .max_body_bytes = 4096};
    settings.read_header_timeout = 2s;
    server = std::make_shared<http::Server>(settings, Routes(), loop.io(), blocking);
    auto s = server;
    auto start = [s]() -> boost::asio::awaitable<void> { (void)co_await s->Start(core::Context::Background()); };
    boost::asio::co_spawn(loop.io(), std::move(start), boost::asio::detached);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (server->BoundPort() == 0) {
      if (std::chrono::steady_clock::now() > until) Fault("server did not start", "");
      std::this_thread::sleep_for(1ms);
    }
  }
  dbpg::testing::IoThreads loop{2};
  std::shared_ptr<core::BlockingPool> blocking = std::make_shared<core::BlockingPool>(1);
  std::shared_ptr<http::Server> server;
};

Fixture& Server() {
  static auto* f = new Fixture();
  return *f;
}

// A connect interrupted by a signal (the fuzzer's timer) goes on in the
// background: wait for it and take its outcome. Sets errno on failure.
bool ConnectedAfterSignal(int fd) {
  if (errno != EINTR) return false;
  pollfd p{fd, POLLOUT, 0};
  while (poll(&p, 1, 10000) < 0) {
    if (errno != EINTR) return false;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  errno = err;
  return err == 0 && (p.revents & POLLOUT) != 0;
}

// Sends the bytes, closes the sending side and reads until the server closes.
// False when the server neither answered to the end nor closed in time.
bool Exchange(std::uint16_t port, std::string_view bytes, std::string& answer) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && !ConnectedAfterSignal(fd)) {
    Fault(std::string("connect failed: ") + std::strerror(errno), "");
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse before reading everything
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + 10s;
  char buf[4096];
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
    } else {
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return closed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::uint64_t runs = 0;
  Fixture& f = Server();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string answer;
  if (!Exchange(f.server->BoundPort(), bytes, answer)) Fault("connection neither answered nor closed in 10 s", bytes);
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 ") && !answer.starts_with("HTTP/1.0 "))
    Fault("answer is not an HTTP response: " + answer.substr(0, 200), bytes);
  // Every session ends with its connection: none may stay open.
  if (++runs % 256 == 0) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (f.server->Connections() != 0) {
      if (std::chrono::steady_clock::now() > until) Fault("connections left open after their clients closed", bytes);
      std::this_thread::sleep_for(1ms);
    }
  }
  return 0;
}
