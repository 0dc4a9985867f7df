#pragma once
// Capability: a database with aggregates, a table list and a connection URL.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "plugin_use_case/interface.hpp"
#include "wire/plugin_client/aggregate.hpp"
#include "wire/plugin_client/connect_request.hpp"
#include "wire/plugin_client/table_list.hpp"

namespace dbpg::plugin_use_case {

class DatabaseInterface : public virtual Interface {
 public:
  ~DatabaseInterface() override;

  virtual boost::asio::awaitable<core::Result<wire::plugin_client::GetAggregateResponse>> Aggregate(
      const core::Context& ctx, const wire::plugin_client::GetAggregateRequest& req) = 0;
  // Names of the aggregate functions the source implements.
  virtual std::vector<std::string> AggregateFuncsImplemented() = 0;
  virtual boost::asio::awaitable<core::Result<wire::plugin_client::CountAggregateResponse>> CountAggregate(
      const core::Context& ctx, const wire::plugin_client::CountAggregateRequest& req) = 0;
  // Runs without a request context; fails only on connection fields that no
  // connection could use.
  virtual core::Result<wire::plugin_client::GetDSNResponse> GetDsn(const wire::plugin_client::GetDSNRequest& req) = 0;
  // Ends with the request's context, like every operation that runs statements.
  virtual boost::asio::awaitable<core::Result<wire::plugin_client::TableListResponse>> TableList(
      const core::Context& ctx, const wire::plugin_client::TableListRequest& req) = 0;
};

}  // namespace dbpg::plugin_use_case
