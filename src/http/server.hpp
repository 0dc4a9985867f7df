#pragma once
// The HTTP/1.1 server. Beast stays inside this package's sources: the accept
// loop (listener), the connection (session) and the request parser.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/content_coding.hpp"
#include "http/router.hpp"

namespace boost::asio {
class io_context;
}

namespace dbpg::core {
class BlockingPool;
}

namespace dbpg::http {

struct Listener;

// Bounds on what one client can hold. A zero duration or size keeps the default.
struct ServerSettings {
  std::string host = "127.0.0.1";
  std::uint32_t port = 6050;
  std::int64_t read_timeout_seconds = 0;  // whole request; 0: none
  std::int64_t max_header_mebibytes = 0;  // 0: 1 MiB
  std::uint64_t max_body_bytes = 0;       // read by a route that binds it; 0: 64 MiB
  // Open connections at once; those beyond wait in the listen queue. 0: three
  // quarters of the descriptor limit, so that a crowd of clients never takes
  // the descriptors that logging, registration and databases need.
  std::size_t max_connections = 0;
  // A request head must arrive within it, and a body read may stall no longer.
  std::chrono::milliseconds read_header_timeout{0};   // 0: 60 s
  std::chrono::milliseconds idle_timeout{0};          // keep-alive wait for the next request; 0: 120 s
  std::chrono::milliseconds write_timeout{0};         // one response write; 0: 120 s
  std::chrono::milliseconds memory_release_after{0};  // quiet time before freed memory goes back; 0: 1 s
  // Codings offered for JSON and NDJSON answers, in order of preference; none: never compressed.
  std::vector<ContentCoding> compression;
  int gzip_level = 1;
  int zstd_level = 1;
  // Buffered answers smaller than this go out as they are (streams always may be compressed).
  std::size_t compress_min_bytes = 1024;
};

// The cause of Start's error once the server was shut down: "http: Server closed".
const core::Error& ErrServerClosed();
// The cause given to a request context when its client closed the connection.
const core::Error& ErrClientGone();

class Server {
 public:
  // Serves on `io`, whose threads its owner runs; blocking work (memory
  // release) goes to `blocking`. `io` must outlive the server.
  Server(ServerSettings settings, std::shared_ptr<Router> router, boost::asio::io_context& io,
         std::shared_ptr<core::BlockingPool> blocking);
  // Closes everything still open; Start must have returned by then.
  ~Server();
  // Spreads the connections over `loops` (each run by one thread of its
  // owner), in turn: a request then runs on one thread from its read to its
  // answer, with no hand-over between threads. Before Start; they must
  // outlive the server.
  void ServeConnectionsOn(std::vector<boost::asio::io_context*> loops);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "host:port" as formatted from the settings.
  [[nodiscard]] std::string Address() const;
  // The port actually bound (useful with port 0); 0 until listening.
  [[nodiscard]] std::uint16_t BoundPort() const;
  // Open connections (for tests and diagnostics).
  [[nodiscard]] std::size_t Connections() const;
  // How often freed memory was handed back to the system.
  [[nodiscard]] int MemoryReleases() const;

  // Listens and serves until Shutdown. Every request context derives from ctx.
  // Always ends with an error wrapped "HttpServer Start ListenAndServe failed"
  // (after a shutdown its cause is ErrServerClosed()). Connections are served
  // on strands of the server's io_context; the caller's executor only waits.
  boost::asio::awaitable<core::Result<void>> Start(core::Context ctx);

  // Stops accepting, closes idle connections, waits for active requests until
  // ctx ends, then closes what is left and returns ctx.Err().
  boost::asio::awaitable<core::Result<void>> Shutdown(core::Context ctx);

 private:
  std::shared_ptr<Listener> listener_;
};

}  // namespace dbpg::http
