/*
 * Builds the HTTP server from the configuration and ties it to the life of the process.
 * startHttpServer converts the settings to the server's units, creates the server, hands its run
 * to the task group and registers its shutdown with the terminator. Both coroutines hold the
 * server by shared pointer, so it lives as long as either needs it. An unusable compression
 * setting throws before the server is created.
 */
#include "cmd/http_task.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "di/server_deps.hpp"
#include "http/body_encoder.hpp"
#include "http_server/http_server.hpp"
#include "observability/system_logger.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::cmd {

namespace {

// 8 becomes 8388608 bytes. The cap of 2^40 shifts to 2^60, which still fits; zero and negative
// values give 0.
std::uint64_t Mebibytes(std::int64_t mib) {
  constexpr std::int64_t kMax = std::int64_t{1} << 40;  // no shift past 64 bits
  return mib > 0 ? static_cast<std::uint64_t>(std::min(mib, kMax)) << 20 : 0;
}

// Seconds to milliseconds, 30 becoming 30000. Capping before the multiplication keeps the product
// from overflowing, and zero or less gives zero.
std::chrono::milliseconds Seconds(std::int64_t s) {
  constexpr std::int64_t kMax = std::int64_t{1} << 40;
  return s > 0 ? std::chrono::milliseconds(std::min(s, kMax) * 1000) : std::chrono::milliseconds::zero();
}

// The codings and levels of http.compression, http.gzip_level and
// http.zstd_level; a value the server cannot use stops the start.
void SetCompression(const config::HttpConfig& cfg, http::ServerSettings& s) {
  auto offered = http::ParseOfferedCodings(cfg.compression);
  if (!offered) throw std::runtime_error(offered.error().Wrap("http.compression").What());
  s.compression = std::move(*offered);
  // Compares in 64 bits before narrowing, so a huge value cannot wrap into the valid range. The
  // key goes into the message to show which setting is wrong.
  auto level = [](const char* key, std::int64_t value, http::ContentCoding coding) {
    const http::LevelRange range = http::CodingLevels(coding);
    if (value < range.min || value > range.max) {
      throw std::runtime_error(std::string(key) + ": " + std::to_string(value) + " is out of range " +
                               std::to_string(range.min) + ".." + std::to_string(range.max));
    }
    return static_cast<int>(value);
  };
  // Both levels are checked whether or not their coding is offered, so a bad level stops the start
  // even when unused.
  s.gzip_level = level("http.gzip_level", cfg.gzip_level, http::ContentCoding::kGzip);
  s.zstd_level = level("http.zstd_level", cfg.zstd_level, http::ContentCoding::kZstd);
}

http_server::Options ServerOptions(const config::Config& cfg, const Runtime& runtime) {
  http_server::Options o;
  o.server.host = cfg.http.host;
  o.server.port = cfg.http.port;
  o.server.read_timeout_seconds = cfg.http.read_timeout;
  o.server.max_header_mebibytes = cfg.http.max_header_size;
  // Zero or less keeps the server's default.
  o.server.max_body_bytes = Mebibytes(cfg.http.max_body_size);
  o.server.read_header_timeout = Seconds(cfg.http.read_header_timeout);
  o.server.idle_timeout = Seconds(cfg.http.idle_timeout);
  o.server.write_timeout = Seconds(cfg.http.write_timeout);
  SetCompression(cfg.http, o.server);
  o.log_with_response = cfg.log.with_response;
  o.deps = di::ServerDeps(cfg, runtime.connect_workers, runtime.connections);
  return o;
}

// Ends in failure whatever happens: a clean return from Start is turned into the error "http
// server stopped". The parameters are taken by value, so the coroutine frame owns them after
// startHttpServer has returned.
asio::awaitable<core::Result<void>> Serve(std::shared_ptr<http::Server> server, core::Context ctx) {
  auto r = co_await server->Start(ctx);
  const core::Error err = r ? core::Error::New("http server stopped") : r.error();
  observability::Logger().ErrorfWithCtx(ctx, "{}", err.What());
  co_return core::Fail(err.Wrap("cmd startHttpServer Start failed"));
}

// A failed shutdown is logged and goes no further, as the coroutine has no result to carry it.
asio::awaitable<void> Shutdown(std::shared_ptr<http::Server> server, core::Context ctx) {
  auto r = co_await server->Shutdown(ctx);
  if (!r) observability::Logger().ErrorfWithCtx(ctx, "{}", r.error().What());
}

}  // namespace

void startHttpServer(const core::Context& ctx, core::TaskGroup& group, Terminator& terminator,
                     const config::Config& cfg, const Runtime& runtime) {
  std::shared_ptr<http::Server> server =
      http_server::NewServer(ServerOptions(cfg, runtime), runtime.io, runtime.blocking);
  // Set before the task that calls Start is created; with no loops the server stays as NewServer
  // made it.
  if (!runtime.loops.empty()) server->ServeConnectionsOn(runtime.loops);
  group.Go(Serve(server, ctx));
  // The hook's own copy of the pointer keeps the server alive until shutdown, and Shutdown gets
  // another, so its coroutine does not depend on the lambda.
  terminator.AddHook({2, "httpServer", 10s, [server](core::Context c) { return Shutdown(server, std::move(c)); }});
}

}  // namespace dbpg::cmd
