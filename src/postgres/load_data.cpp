// LoadData: a producer task reads the statement's rows one at a time, converts
// them and hands them over in batches of `limit` through unbuffered channels,
// so it is never more than one batch ahead of the client.
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "postgres/convert.hpp"
#include "postgres/pool_closer.hpp"
#include "postgres/rows.hpp"
#include "postgres/use_case.hpp"
#include "postgres/values.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres {

namespace {

using Batch = std::vector<plugin_client::Row>;

struct Load {
  std::shared_ptr<plugin_service::Interface> service;
  plugin_use_case::LoadDataChannels channels;
  core::Context ctx;
  plugin_client::LoadDataRequest req;
};

// Hands one batch over and waits until the consumer has taken it.
asio::awaitable<core::Result<void>> sendData(const Load& load, Batch rows, bool complete) {
  static const core::Error done = core::Error::New("context done");
  if (load.ctx.Done()) co_return core::Fail(done);
  plugin_client::DataChunk chunk;
  chunk.Data = std::move(rows);
  chunk.Complete = complete;
  auto sent = co_await load.channels.data->Send(load.ctx, std::move(chunk));
  if (!sent) co_return core::Fail(done);
  co_return core::Result<void>{};
}

asio::awaitable<void> fail(const Load& load, core::Error err) {
  (void)co_await load.channels.errors->Send(load.ctx, err);
}

// The kept columns of a statement in the order of their names; of two
// columns with one name the later wins, as in a row map.
struct ColumnPlan {
  struct Kept {
    int index;
    const Column* column;
  };
  std::vector<Kept> kept;

  ColumnPlan(const std::vector<Column>& columns, plugin_service::Interface& service) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!service.ExcludeType(columns[i].type_name)) kept.push_back({static_cast<int>(i), &columns[i]});
    }
    std::ranges::stable_sort(kept, {}, [](const Kept& k) -> const std::string& { return k.column->name; });
    // Of each run of equal names only the last (the latest column) stays.
    std::vector<Kept> unique;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i + 1 == kept.size() || kept[i + 1].column->name != kept[i].column->name) unique.push_back(kept[i]);
    }
    kept = std::move(unique);
  }
};

// Reads the current row into a map of the kept columns, converting values.
plugin_client::Row mapScan(const Rows& rows, const ColumnPlan& plan) {
  plugin_client::Row row;
  row.Reserve(plan.kept.size());
  for (const auto& [index, column] : plan.kept) {
    auto text = rows.Value(index);
    auto value = text ? DecodeValue(column->type, *text) : plugin_client::RowValue::Null();
    row.Append(column->name, convert(std::move(value), column->type_name));
  }
  return row;
}

Batch NewBatch(std::int64_t limit) {
  Batch batch;
  batch.reserve(static_cast<std::size_t>(limit));
  return batch;
}

asio::awaitable<void> read(Load load) {
  auto pool = co_await load.service->Connect(load.ctx, types::Items(load.req.ConnectFields));
  if (!pool) co_return co_await fail(load, pool.error().Wrap("module_use_case useCase read Connect failed"));
  PoolCloser closer(*load.service, *pool, load.ctx, "plugin_use_case useCase GetRows read failed");

  auto rows = co_await (*pool)->Query(load.ctx, load.service->PrepareSql(types::Items(load.req.QueryFields)));
  if (!rows) co_return co_await fail(load, rows.error().Wrap("module_use_case useCase read Rows failed"));

  const ColumnPlan plan(rows->Columns(), *load.service);

  const std::int64_t limit = load.req.Limit;
  Batch batch = NewBatch(limit);
  while (true) {
    auto next = co_await rows->Next(load.ctx);
    if (!next) {
      co_return co_await fail(load, next.error()
                                        .Wrap("plugin_use_case useCase mapScan rows.Err failed")
                                        .Wrap("module_use_case useCase read mapScan failed"));
    }
    if (!*next) {
      auto sent = co_await sendData(load, std::move(batch), true);
      if (!sent) co_await fail(load, sent.error().Wrap("module_use_case useCase read sendData failed"));
      co_return;
    }
    if (load.ctx.Done()) co_return;
    batch.push_back(mapScan(*rows, plan));
    if (static_cast<std::int64_t>(batch.size()) == limit) {
      auto sent = co_await sendData(load, std::exchange(batch, NewBatch(limit)), false);
      if (!sent) co_return co_await fail(load, sent.error().Wrap("module_use_case useCase read sendData failed"));
    }
  }
}

// read, with a failure that escapes it (out of memory, say) delivered as the
// stream's one error instead of leaving the handler waiting for its client.
asio::awaitable<void> readGuarded(Load load) {
  std::string failure;
  try {
    co_await read(load);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (!failure.empty()) co_await fail(load, core::Error::New("module_use_case useCase read failed: " + failure));
}

// A strand of its own on the handler's event loop, so that the next batch is
// read and converted while the handler encodes and sends the previous one.
asio::any_io_executor ProducerExecutor(const asio::any_io_executor& handler) {
  using IoExecutor = asio::io_context::executor_type;
  if (const auto* strand = handler.target<asio::strand<IoExecutor>>()) {
    return asio::make_strand(strand->get_inner_executor());
  }
  if (const auto* io = handler.target<IoExecutor>()) return asio::make_strand(*io);
  return handler;
}

}  // namespace

asio::awaitable<plugin_use_case::LoadDataChannels> useCase::LoadData(const core::Context& ctx,
                                                                     const plugin_client::LoadDataRequest& req) {
  auto ex = co_await asio::this_coro::executor;
  plugin_use_case::LoadDataChannels channels{std::make_shared<core::Chan<plugin_client::DataChunk>>(ex),
                                             std::make_shared<core::Chan<core::Error>>(ex)};
  asio::co_spawn(ProducerExecutor(ex), readGuarded(Load{service_, channels, ctx, req}), asio::detached);
  co_return channels;
}

}  // namespace dbpg::postgres
