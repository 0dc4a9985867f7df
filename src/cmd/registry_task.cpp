#include "cmd/registry_task.hpp"

#include <chrono>
#include <memory>

#include "messaging/logs_producer/log_shipping.hpp"
#include "observability/system_logger.hpp"
#include "remote/module_client.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::cmd {

namespace {

asio::awaitable<core::Result<void>> Register(std::shared_ptr<remote::discovery_service::Interface> service,
                                             core::Context ctx, config::Config& cfg,
                                             std::shared_ptr<core::BlockingPool> blocking) {
  remote::discovery_service::RegisterParams params;
  params.Address = cfg.discovery.url;
  auto id = co_await service->Register(ctx, params);
  if (!id) co_return core::Fail(id.error().Wrap("cmd - registerService Register failed"));
  // Stored before the success line, so that whoever sees the line finds the id.
  cfg.DiscoveryID.store(*id);
  observability::Logger().InfofWithCtx(ctx, "plugin-service registry success");
  // Dialled on the broker connection's own thread: a broker that is down
  // delays nothing here and ends nothing; shipping starts when it answers.
  messaging::logs_producer::StartLogShipping(cfg, *id, std::move(blocking));
  co_return core::Result<void>{};
}

asio::awaitable<void> Deregister(std::shared_ptr<remote::discovery_service::Interface> service, core::Context ctx,
                                 const config::Config& cfg) {
  (void)co_await service->Deregister(ctx, cfg.discovery.url, cfg.DiscoveryID.load());
}

}  // namespace

void registerService(const core::Context& ctx, core::TaskGroup& group, Terminator& terminator, config::Config& cfg,
                     const Runtime& runtime) {
  auto http = remote::NewModuleHTTPClientService(cfg);
  auto service = remote::NewModuleDiscoveryService(remote::NewModuleDiscoveryClient(http, cfg));
  group.Go(Register(service, ctx, cfg, runtime.blocking));
  terminator.AddHook(
      {1, "serviceRegistry", 10s, [service, &cfg](core::Context c) { return Deregister(service, std::move(c), cfg); }});
}

}  // namespace dbpg::cmd
