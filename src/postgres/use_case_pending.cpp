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

}  // namespace dbpg::postgres
