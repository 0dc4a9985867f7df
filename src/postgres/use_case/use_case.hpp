/*
 * Declares the class that serves both plugin interfaces, tabular source and database, for
 * PostgreSQL. Operations that may wait for a server are coroutines, while Info, GetDsn and
 * AggregateFuncsImplemented return their answer directly. The public helpers getRows and getTotal
 * take a pool that is already open, so their caller decides how long it lives.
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
#include "postgres/service/plugin_service.hpp"
#include "wire/plugin_client/data_type.hpp"

namespace dbpg::postgres::use_case {

// Keeps no state of a request between calls; whatever an operation needs comes from its arguments
// and the shared service.
class useCase : public plugin_use_case::TabularSourceInterface, public plugin_use_case::DatabaseInterface {
 public:
  // The service must not be null, because operations call through it directly.
  explicit useCase(std::shared_ptr<postgres::service::Interface> service) : service_(std::move(service)) {}

  // Context and request are taken by reference, here and in the other coroutines, so the caller
  // must keep both alive until the awaitable has finished.
  boost::asio::awaitable<core::Result<void>> CheckConnection(const core::Context& ctx,
                                                             const wire::plugin_client::ConnectRequest& req) override;
  boost::asio::awaitable<core::Result<wire::plugin_client::GetColumnsResponse>> GetColumns(
      const core::Context& ctx, const wire::plugin_client::GetColumnsRequest& req) override;
  wire::plugin_client::InfoResponse Info(const core::Context& ctx) override;
  // Hands back channels instead of a core::Result, unlike the other coroutines of the interfaces.
  boost::asio::awaitable<plugin_use_case::LoadDataChannels> LoadData(
      const core::Context& ctx, const wire::plugin_client::LoadDataRequest& req) override;

  boost::asio::awaitable<core::Result<wire::plugin_client::GetRowsResponse>> GetRows(
      const core::Context& ctx, const wire::plugin_client::GetRowsRequest& req) override;

  boost::asio::awaitable<core::Result<wire::plugin_client::GetAggregateResponse>> Aggregate(
      const core::Context& ctx, const wire::plugin_client::GetAggregateRequest& req) override;
  std::vector<std::string> AggregateFuncsImplemented() override;
  boost::asio::awaitable<core::Result<wire::plugin_client::CountAggregateResponse>> CountAggregate(
      const core::Context& ctx, const wire::plugin_client::CountAggregateRequest& req) override;
  // Returns a plain Result and no awaitable, as there is nothing to wait for.
  core::Result<wire::plugin_client::GetDSNResponse> GetDsn(const wire::plugin_client::GetDSNRequest& req) override;
  boost::asio::awaitable<core::Result<wire::plugin_client::TableListResponse>> TableList(
      const core::Context& ctx, const wire::plugin_client::TableListRequest& req) override;

  // One page of the rows of `sql`; `order_by` may be qualified with dots.
  boost::asio::awaitable<core::Result<std::vector<wire::plugin_client::Row>>> getRows(
      core::Context ctx, postgres::service::PoolPtr pool, std::string sql, std::string order_by,
      wire::types::SortOrder sort_order, std::int64_t limit, std::int64_t offset);
  // The number of rows of `sql`.
  boost::asio::awaitable<core::Result<std::int64_t>> getTotal(core::Context ctx, postgres::service::PoolPtr pool,
                                                              std::string sql);

 private:
  // Shared ownership keeps the service alive for as long as the use case exists.
  std::shared_ptr<postgres::service::Interface> service_;
};

std::shared_ptr<useCase> NewUseCase(std::shared_ptr<postgres::service::Interface> service);

}  // namespace dbpg::postgres::use_case
