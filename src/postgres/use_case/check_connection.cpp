#include "postgres/use_case/use_case.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::use_case {

// The ping inside Connect is the whole check, on a new connection: a cached
// one would not show that the fields still log in.
asio::awaitable<core::Result<void>> useCase::CheckConnection(const core::Context& ctx,
                                                             const wire::plugin_client::ConnectRequest& req) {
  auto pool = co_await service_->ConnectFresh(ctx, wire::types::Items(req.ConnectFields));
  if (!pool) co_return core::Fail(pool.error().Wrap("module_use_case useCase CheckConnection Connect failed"));
  if (auto closed = service_->CloseConnect(*pool); !closed) {
    co_return core::Fail(closed.error().Wrap("module_use_case useCase CheckConnection CloseConnect failed"));
  }
  co_return core::Result<void>{};
}

}  // namespace dbpg::postgres::use_case
