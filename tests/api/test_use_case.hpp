/*
 * Stands in for real data sources in handler tests. Most methods return a preset result at once,
 * and several first store the request so that a test can inspect it. LoadData instead starts a
 * separate task that plays a script into two channels while the handler reads them. The handlers
 * look at which interfaces a use case implements, so the choice of class decides which routes
 * work.
 */
#pragma once
// Use cases for driving the handlers: one with only the base capability and
// one with the capabilities of a database source, answering from fields the
// test sets.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "plugin_use_case/database_interface.hpp"
#include "plugin_use_case/interface.hpp"
#include "plugin_use_case/tabular_source_interface.hpp"

namespace dbpg::testing {

// Virtual inheritance keeps a single Interface base even if a derived class reaches it by more
// than one path.
class BaseUseCase : public virtual plugin_use_case::Interface {
 public:
  boost::asio::awaitable<core::Result<void>> CheckConnection(const core::Context&,
                                                             const wire::plugin_client::ConnectRequest& req) override {
    last_connect = req;
    co_return check_result;
  }
  boost::asio::awaitable<core::Result<wire::plugin_client::GetColumnsResponse>> GetColumns(
      const core::Context&, const wire::plugin_client::GetColumnsRequest&) override {
    co_return columns;
  }
  wire::plugin_client::InfoResponse Info(const core::Context&) override { return info; }

  // Sends the script in a task of its own: pieces, then an error if the script
  // ends with one. `sends_refused` counts sends that found the load over.
  boost::asio::awaitable<plugin_use_case::LoadDataChannels> LoadData(
      const core::Context& ctx, const wire::plugin_client::LoadDataRequest& req) override {
    last_load = req;
    // The channels and the producer task use the caller's executor.
    auto ex = co_await boost::asio::this_coro::executor;
    plugin_use_case::LoadDataChannels ch{std::make_shared<core::Chan<plugin_use_case::RowsPiece>>(ex),
                                         std::make_shared<core::Chan<core::Error>>(ex)};
    // Captures copies and shared pointers but not this, so the task does not depend on the use
    // case staying alive or its script staying unchanged. The captures live in the lambda object,
    // which co_spawn keeps until the coroutine ends.
    auto producer = [ch, ctx, script = script, refused = sends_refused]() -> boost::asio::awaitable<void> {
      for (const auto& step : script) {
        core::Result<void> sent;
        if (const auto* err = std::get_if<core::Error>(&step)) {
          sent = co_await ch.errors->Send(ctx, *err);
        } else {
          sent = co_await ch.pieces->Send(ctx, std::get<plugin_use_case::RowsPiece>(step));
        }
        // The first refused send ends the task, so one load adds at most 1 to the count however
        // many steps remain.
        if (!sent) {
          ++*refused;
          co_return;
        }
      }
    };
    // Detached, so LoadData returns the channels without waiting for the sends. The task closes
    // neither channel: a script tells the reader it is over by a complete piece or an error.
    boost::asio::co_spawn(ex, std::move(producer), boost::asio::detached);
    co_return ch;
  }

  core::Result<void> check_result;
  core::Result<wire::plugin_client::GetColumnsResponse> columns;
  wire::plugin_client::InfoResponse info;
  std::vector<std::variant<plugin_use_case::RowsPiece, core::Error>> script;
  std::shared_ptr<int> sends_refused = std::make_shared<int>(0);
  std::optional<wire::plugin_client::ConnectRequest> last_connect;
  std::optional<wire::plugin_client::LoadDataRequest> last_load;
};

// Implements neither dataset routes nor export, which the 501 tests depend on.
class DatabaseUseCase : public BaseUseCase,
                        public plugin_use_case::TabularSourceInterface,
                        public plugin_use_case::DatabaseInterface {
 public:
  boost::asio::awaitable<core::Result<wire::plugin_client::GetRowsResponse>> GetRows(
      const core::Context&, const wire::plugin_client::GetRowsRequest& req) override {
    last_rows = req;
    co_return rows;
  }
  boost::asio::awaitable<core::Result<wire::plugin_client::GetAggregateResponse>> Aggregate(
      const core::Context&, const wire::plugin_client::GetAggregateRequest&) override {
    co_return aggregate;
  }
  std::vector<std::string> AggregateFuncsImplemented() override { return {"count", "sum"}; }
  boost::asio::awaitable<core::Result<wire::plugin_client::CountAggregateResponse>> CountAggregate(
      const core::Context&, const wire::plugin_client::CountAggregateRequest&) override {
    co_return wire::plugin_client::CountAggregateResponse{12};
  }
  core::Result<wire::plugin_client::GetDSNResponse> GetDsn(const wire::plugin_client::GetDSNRequest& req) override {
    if (!dsn_result) return core::Fail(dsn_result.error());
    return wire::plugin_client::GetDSNResponse{"postgres://" +
                                               std::to_string(wire::types::Items(req.ConnectFields).size())};
  }
  boost::asio::awaitable<core::Result<wire::plugin_client::TableListResponse>> TableList(
      const core::Context&, const wire::plugin_client::TableListRequest&) override {
    co_return wire::plugin_client::TableListResponse{};
  }

  core::Result<wire::plugin_client::GetRowsResponse> rows;
  core::Result<wire::plugin_client::GetAggregateResponse> aggregate;
  // Only its error is used; the success value is built from the request.
  core::Result<void> dsn_result;
  std::optional<wire::plugin_client::GetRowsRequest> last_rows;
};

}  // namespace dbpg::testing
