#pragma once
// The HTTP/1.1 listener. Beast lives in server.cpp only.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/router.hpp"

namespace dbpg::http {

struct ServerSettings {
  std::string host = "127.0.0.1";
  std::uint32_t port = 6050;
  std::int64_t read_timeout_seconds = 0;  // whole request; 0: none
  std::int64_t max_header_mebibytes = 0;  // 0: 1 MiB
};

class Server {
 public:
  Server(ServerSettings settings, std::shared_ptr<Router> router);
  ~Server();

  // "host:port" as formatted from the settings.
  [[nodiscard]] std::string Address() const;

  // Listens and serves until Shutdown. Every request context derives from ctx.
  // Always ends with an error wrapped "HttpServer Start ListenAndServe failed"
  // (after a shutdown its cause is "http: Server closed").
  boost::asio::awaitable<core::Result<void>> Start(core::Context ctx);

  // Stops accepting, waits for active requests until ctx ends, then closes
  // what is left.
  boost::asio::awaitable<core::Result<void>> Shutdown(core::Context ctx);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace dbpg::http
