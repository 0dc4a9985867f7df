#include "cmd/http_task.hpp"

#include <chrono>
#include <memory>

#include "di/server_deps.hpp"
#include "http_server/http_server.hpp"
#include "observability/system_logger.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::cmd {

namespace {

http_server::Options ServerOptions(const config::Config& cfg) {
  http_server::Options o;
  o.server.host = cfg.http.host;
  o.server.port = cfg.http.port;
  o.server.read_timeout_seconds = cfg.http.read_timeout;
  o.server.max_header_mebibytes = cfg.http.max_header_size;
  o.log_with_response = cfg.log.with_response;
  o.deps = di::ServerDeps(cfg);
  return o;
}

asio::awaitable<core::Result<void>> Serve(std::shared_ptr<http::Server> server, core::Context ctx) {
  auto r = co_await server->Start(ctx);
  const core::Error err = r ? core::Error::New("http server stopped") : r.error();
  observability::Logger().ErrorfWithCtx(ctx, "{}", err.What());
  co_return core::Fail(err.Wrap("cmd startHttpServer Start failed"));
}

asio::awaitable<void> Shutdown(std::shared_ptr<http::Server> server, core::Context ctx) {
  auto r = co_await server->Shutdown(ctx);
  if (!r) observability::Logger().ErrorfWithCtx(ctx, "{}", r.error().What());
}

}  // namespace

void startHttpServer(const core::Context& ctx, core::TaskGroup& group, Terminator& terminator,
                     const config::Config& cfg) {
  std::shared_ptr<http::Server> server = http_server::NewServer(ServerOptions(cfg));
  group.Go(Serve(server, ctx));
  terminator.AddHook({2, "httpServer", 10s, [server](core::Context c) { return Shutdown(server, std::move(c)); }});
}

}  // namespace dbpg::cmd
