// LoadData: a producer task reads the statement's rows, writes each as JSON
// into a window of bytes and hands the window over through unbuffered
// channels whenever it fills or a batch of `limit` rows is complete, so it is
// never more than one window ahead of the client.
#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "postgres/driver/pooling/rows.hpp"
#include "postgres/driver/values/copy_rows.hpp"
#include "postgres/use_case/parse_error.hpp"
#include "postgres/use_case/pool_closer.hpp"
#include "postgres/use_case/row_json.hpp"
#include "postgres/use_case/use_case.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::use_case {

namespace {

using plugin_use_case::RowsPiece;

// Rows are encoded into a window of about this many bytes, handed over as a
// piece once full: a chunk of any size streams in bounded memory.
constexpr std::size_t kWindowBytes = 256 << 10;

struct Load {
  std::shared_ptr<postgres::service::Interface> service;
  plugin_use_case::LoadDataChannels channels;
  core::Context ctx;
  wire::plugin_client::LoadDataRequest req;
};

// Hands one piece over and waits until the consumer has taken it.
asio::awaitable<core::Result<void>> sendData(const Load& load, RowsPiece piece) {
  static const core::Error done = core::Error::New("context done");
  if (load.ctx.Done()) co_return core::Fail(done);
  auto sent = co_await load.channels.pieces->Send(load.ctx, std::move(piece));
  if (!sent) co_return core::Fail(done);
  co_return core::Result<void>{};
}

asio::awaitable<void> fail(const Load& load, core::Error err) {
  (void)co_await load.channels.errors->Send(load.ctx, translateConnection(err));
}

// Room for as much as the largest piece so far held: small batches do not
// reserve a full window each, large ones do not grow theirs step by step.
std::string NewWindow(std::size_t largest) {
  std::string window;
  window.reserve(std::min(largest + largest / 8 + 256, kWindowBytes + kWindowBytes / 8));
  return window;
}

// The current row's fields of either way of reading.
std::span<const RowJson::Field> FieldsOf(const driver::pooling::Rows& rows, std::vector<RowJson::Field>& scratch) {
  CurrentFields(rows, scratch);
  return scratch;
}
std::span<const RowJson::Field> FieldsOf(const driver::values::CopyRows& rows, std::vector<RowJson::Field>&) {
  return rows.Fields();
}

// The next row when it has already arrived: a COPY read takes every line
// libpq holds without a suspension per row; a row-by-row read always goes
// through Next.
core::Result<bool> NextNow(driver::pooling::Rows&) { return false; }
core::Result<bool> NextNow(driver::values::CopyRows& rows) { return rows.NextNow(); }

// Rows between two looks at the context when no hand-over looks at it: the
// look takes a lock, and a gone client stops the read within a window anyway.
constexpr std::uint32_t kRowsPerLook = 256;

// Reads every row of `rows`, writes it into the window and hands windows over.
template <class Source>
asio::awaitable<void> Stream(const Load& load, Source& rows) {
  const RowJson encoder(rows.Columns(), *load.service);
  std::vector<RowJson::Field> scratch;

  // Batches are cut at exactly `limit` rows; the window is handed over
  // whenever it fills, whatever is left of the batch.
  const std::int64_t limit = load.req.Limit;
  std::int64_t in_batch = 0;
  std::string window = NewWindow(0);
  std::size_t largest = 0;
  auto hand_over = [&](bool ends_chunk, bool complete) {
    largest = std::max(largest, window.size());
    return sendData(load, RowsPiece{std::exchange(window, NewWindow(largest)), ends_chunk, complete});
  };
  std::uint32_t unlooked = 0;
  while (true) {
    auto next = NextNow(rows);
    if (next && !*next) next = co_await rows.Next(load.ctx);
    if (!next) {
      co_return co_await fail(load, next.error()
                                        .Wrap("plugin_use_case useCase mapScan rows.Err failed")
                                        .Wrap("module_use_case useCase read mapScan failed"));
    }
    if (!*next) {
      auto sent = co_await hand_over(true, true);
      if (!sent) co_await fail(load, sent.error().Wrap("module_use_case useCase read sendData failed"));
      co_return;
    }
    if (++unlooked == kRowsPerLook) {
      unlooked = 0;
      if (load.ctx.Done()) co_return;
    }
    if (in_batch > 0) window += ',';
    encoder.Append(window, FieldsOf(rows, scratch));
    const bool batch_full = ++in_batch == limit;
    if (batch_full || window.size() >= kWindowBytes) {
      if (batch_full) in_batch = 0;
      auto sent = co_await hand_over(batch_full, false);
      if (!sent) co_return co_await fail(load, sent.error().Wrap("module_use_case useCase read sendData failed"));
    }
  }
}

asio::awaitable<void> read(Load load) {
  auto pool = co_await load.service->Connect(load.ctx, wire::types::Items(load.req.ConnectFields));
  if (!pool) co_return co_await fail(load, pool.error().Wrap("module_use_case useCase read Connect failed"));
  PoolCloser closer(*load.service, *pool, load.ctx, "plugin_use_case useCase GetRows read failed");
  const std::string sql = load.service->PrepareSql(wire::types::Items(load.req.QueryFields));

  // COPY hands rows over in far fewer pieces; statements it does not take
  // are read row by row.
  auto copy = co_await driver::values::CopyRows::Start(load.ctx, **pool, sql);
  if (!copy) co_return co_await fail(load, copy.error().Wrap("module_use_case useCase read Rows failed"));
  if (*copy) co_return co_await Stream(load, **copy);

  auto rows = co_await (*pool)->Query(load.ctx, sql);
  if (!rows) co_return co_await fail(load, rows.error().Wrap("module_use_case useCase read Rows failed"));
  co_await Stream(load, *rows);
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
                                                                     const wire::plugin_client::LoadDataRequest& req) {
  auto ex = co_await asio::this_coro::executor;
  plugin_use_case::LoadDataChannels channels{std::make_shared<core::Chan<plugin_use_case::RowsPiece>>(ex),
                                             std::make_shared<core::Chan<core::Error>>(ex)};
  asio::co_spawn(ProducerExecutor(ex), readGuarded(Load{service_, channels, ctx, req}), asio::detached);
  co_return channels;
}

}  // namespace dbpg::postgres::use_case
