/*
 * Declares one class that answers connection, column, row, aggregate and table requests on top of
 * a shared connection service. Operations that may wait return awaitables, while Info, GetDsn and
 * AggregateFuncsImplemented return their answer directly. getRows and getTotal differ from the
 * overrides in that they work on a pool the caller already holds.
 */
#pragma once
// The PostgreSQL data-source use case. Its only member is the connection
// service; every operation opens a pool of its own and closes it at its end.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "plugin_use_case/database_interface.hpp"
#include "plugin_use_case/tabular_source_interface.hpp"
#include "postgres/plugin_service.hpp"
#include "wire/data_type.hpp"

namespace dbpg::postgres {

class useCase : public plugin_use_case::TabularSourceInterface, public plugin_use_case::DatabaseInterface {
 public:
  // The service must not be null: GetDsn calls through it without a test.
  explicit useCase(std::shared_ptr<plugin_service::Interface> service) : service_(std::move(service)) {}

  // Here and in the other awaitable overrides `ctx` and `req` are references, and a coroutine
  // keeps the reference, not a copy: both must stay alive until the awaitable has finished.
  // getRows and getTotal take their arguments by value and have no such condition.
  boost::asio::awaitable<core::Result<void>> CheckConnection(const core::Context& ctx,
                                                             const plugin_client::ConnectRequest& req) override;
  boost::asio::awaitable<core::Result<plugin_client::GetColumnsResponse>> GetColumns(
      const core::Context& ctx, const plugin_client::GetColumnsRequest& req) override;
  plugin_client::InfoResponse Info(const core::Context& ctx) override;
  boost::asio::awaitable<plugin_use_case::LoadDataChannels> LoadData(
      const core::Context& ctx, const plugin_client::LoadDataRequest& req) override;

  boost::asio::awaitable<core::Result<plugin_client::GetRowsResponse>> GetRows(
      const core::Context& ctx, const plugin_client::GetRowsRequest& req) override;

  boost::asio::awaitable<core::Result<plugin_client::GetAggregateResponse>> Aggregate(
      const core::Context& ctx, const plugin_client::GetAggregateRequest& req) override;
  std::vector<std::string> AggregateFuncsImplemented() override;
  boost::asio::awaitable<core::Result<plugin_client::CountAggregateResponse>> CountAggregate(
      const core::Context& ctx, const plugin_client::CountAggregateRequest& req) override;
  plugin_client::GetDSNResponse GetDsn(const plugin_client::GetDSNRequest& req) override;
  // Takes no context, unlike the other awaitable methods, so a caller has none to end it with.
  boost::asio::awaitable<core::Result<plugin_client::TableListResponse>> TableList(
      const plugin_client::TableListRequest& req) override;

  // One page of the rows of `sql`; `order_by` may be qualified with dots.
  boost::asio::awaitable<core::Result<std::vector<plugin_client::Row>>> getRows(
      core::Context ctx, plugin_service::PoolPtr pool, std::string sql, std::string order_by,
      types::SortOrder sort_order, std::int64_t limit, std::int64_t offset);
  // The number of rows of `sql`.
  boost::asio::awaitable<core::Result<std::int64_t>> getTotal(core::Context ctx, plugin_service::PoolPtr pool,
                                                              std::string sql);

 private:
  std::shared_ptr<plugin_service::Interface> service_;
};

// Returns the concrete type, so the one object can be handed out under either of its two
// interfaces.
std::shared_ptr<useCase> NewUseCase(std::shared_ptr<plugin_service::Interface> service);

}  // namespace dbpg::postgres
