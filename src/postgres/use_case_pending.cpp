// Operations of the use case that are not built yet: they fail clearly
// instead of hanging the caller.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "config/module_version.hpp"
#include "postgres/info.hpp"
#include "postgres/use_case.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres {

namespace {
core::Error NotBuilt(const char* operation) {
  return core::Error::New(std::string("module_use_case useCase ") + operation + " is not available");
}
}  // namespace

plugin_client::InfoResponse useCase::Info(const core::Context&) { return BuildInfo(config::ReportedModuleVersion()); }

asio::awaitable<plugin_use_case::LoadDataChannels> useCase::LoadData(const core::Context& ctx,
                                                                     const plugin_client::LoadDataRequest&) {
  auto ex = co_await asio::this_coro::executor;
  plugin_use_case::LoadDataChannels channels{std::make_shared<core::Chan<plugin_client::DataChunk>>(ex),
                                             std::make_shared<core::Chan<core::Error>>(ex)};
  auto send = [](core::Context c, std::shared_ptr<core::Chan<core::Error>> errors) -> asio::awaitable<void> {
    (void)co_await errors->Send(c, NotBuilt("LoadData"));
  };
  asio::co_spawn(ex, send(ctx, channels.errors), asio::detached);
  co_return channels;
}

asio::awaitable<core::Result<plugin_client::GetAggregateResponse>> useCase::Aggregate(
    const core::Context&, const plugin_client::GetAggregateRequest&) {
  co_return core::Fail(NotBuilt("Aggregate"));
}

std::vector<std::string> useCase::AggregateFuncsImplemented() { return {}; }

asio::awaitable<core::Result<plugin_client::CountAggregateResponse>> useCase::CountAggregate(
    const core::Context&, const plugin_client::CountAggregateRequest&) {
  co_return core::Fail(NotBuilt("CountAggregate"));
}

}  // namespace dbpg::postgres
