// The load-data route: an NDJSON stream of the chunks the use case produces.
#include <any>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/plugin_handler.hpp"
#include "observability/system_logger.hpp"
#include "wire/load_data.hpp"
#include "wire/service_error.hpp"

namespace dbpg::plugin_api {

namespace {

// Links the two handlers: LoadDataMiddleware stores the request under this key and LoadData looks
// it up. The exception text there spells the name out again.
constexpr const char* kBodyKey = "body";

// Both ends of the range are allowed: 0 and kMaxLoadDataLimit pass, while -1 gives "limit -1 is
// out of range".
core::Error LimitError(std::int64_t limit) {
  return server_errors::MakeError(server_errors::BadRequest("limit " + std::to_string(limit) +
                                                            " is out of range: the batch size must be between 0 and " +
                                                            std::to_string(plugin_client::kMaxLoadDataLimit)));
}

// Must run before WriteHeaderNow, which sends the headers.
void SetStreamHeaders(http::Exchange& ex) {
  ex.SetHeader("Content-Type", "application/x-ndjson");
  ex.SetHeader("Cache-Control", "no-cache");
  ex.SetHeader("Connection", "keep-alive");
  ex.SetHeader("Transfer-Encoding", "chunked");
}

// Cancels the load's context when the handler leaves, so the producer stops
// whatever way the stream ended.
struct CancelOnExit {
  // Cancelled by the destructor, so a copy of this struct would cancel the load as soon as the
  // copy went away.
  core::Context ctx;
  ~CancelOnExit() { ctx.Cancel(); }
};

}  // namespace

boost::asio::awaitable<core::Result<void>> WriteChunk(http::Exchange& ex, plugin_client::DataType data,
                                                      std::int64_t progress, std::int64_t total, bool complete,
                                                      std::string error) {
  const plugin_client::DataChunk chunk{std::move(data), progress, total, complete, std::move(error)};
  // The newline is added only after the chunk has been encoded, and it is what separates one
  // NDJSON record from the next.
  auto line = ex.WriteInPlace([&](std::string& out) -> core::Result<void> {
    if (auto r = types::EncodeTo(out, chunk); !r) return r;
    out.push_back('\n');
    return {};
  });
  if (!line) co_return core::Fail(line.error().Wrap("module_api - writeChunk Marshal failed"));
  // Flushing per chunk sends each line on its own instead of letting lines pile up.
  if (auto r = co_await ex.Flush(); !r) co_return core::Fail(r.error().Wrap("module_api - writeChunk Write failed"));
  co_return core::Result<void>{};
}

boost::asio::awaitable<void> Handler::LoadDataMiddleware(http::Exchange& ex) {
  plugin_client::LoadDataRequest req;
  if (auto bound = co_await rest_service_->BindBody(ex, req); !bound) {
    rest_service_->ResponseError(ex, bound.error());
    co_return;
  }
  // A batch of `limit` rows is reserved up front; refuse sizes that cannot be.
  if (req.Limit < 0 || req.Limit > plugin_client::kMaxLoadDataLimit) {
    rest_service_->ResponseError(ex, LimitError(req.Limit));
    co_return;
  }
  // Errors have to be answered before this point, because the 200 goes out below. The request is
  // moved away, so req must not be read afterwards.
  ex.Keys()[kBodyKey] = std::move(req);
  SetStreamHeaders(ex);
  ex.SetStatus(200);
  // A failure to send shows up as a gone client or a failed write in LoadData.
  (void)co_await ex.WriteHeaderNow();
  co_await ex.Next();
}

boost::asio::awaitable<void> Handler::LoadData(http::Exchange& ex) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto& log = observability::Logger();
  auto stored = ex.Keys().find(kBodyKey);
  // A missing key and a value of another type both give null. The pointer refers into Keys(), so
  // the entry must stay there while the load runs.
  const auto* req =
      stored == ex.Keys().end() ? nullptr : std::any_cast<plugin_client::LoadDataRequest>(&stored->second);
  if (req == nullptr) throw std::logic_error("Key \"body\" does not exist");

  // Declared before channels, so on leaving, by exception too, the channels are released first and
  // the cancel follows.
  const CancelOnExit load{ex.Ctx().WithCancel()};
  const core::Context& ctx = load.ctx;
  auto channels = co_await plugin_use_case_->LoadData(ctx, *req);
  // as_tuple delivers a channel's error code as a value instead of an exception, so a closed
  // channel also counts as a finished branch of the wait below.
  const auto receive = boost::asio::as_tuple(boost::asio::use_awaitable);

  for (;;) {
    if (ex.ClientGone()) {
      log.ErrorfWithCtx(ctx, "client gone in middle of stream");
      break;
    }
    // Waits for whichever finishes first and cancels the others. The index follows the order
    // written here: 0 for data, 1 for errors, 2 for the context.
    auto event = co_await (channels.data->Raw().async_receive(receive) ||
                           channels.errors->Raw().async_receive(receive) || ctx.Wait());
    if (event.index() == 2) {
      log.ErrorfWithCtx(ctx, "{}", ctx.Err().What());
      break;
    }
    if (event.index() == 1) {
      auto [ec, err] = std::move(std::get<1>(event));
      // With a code set no error was received, so one is made from the code to keep the log and
      // the client's line filled.
      if (ec) err = core::Error::New("load-data error channel: " + ec.message());
      log.ErrorfWithCtx(ctx, "{}", err.What());
      // The log gets the whole chain of the error, the client only its innermost text, in a last
      // line with no data and complete false.
      auto written = co_await WriteChunk(ex, std::nullopt, 0, 0, false, err.Innermost().What());
      if (!written) {
        log.ErrorfWithCtx(ctx, "{}", written.error().Wrap("plugin_api Handler LoadData writeChunk failed").What());
      }
      break;
    }
    auto [ec, chunk] = std::move(std::get<0>(event));
    // The data channel ended without a complete chunk; the stream stops here with no further line
    // to the client.
    if (ec) {
      log.ErrorfWithCtx(ctx, "load-data chunk channel: {}", ec.message());
      break;
    }
    const bool complete = chunk.Complete;
    auto written = co_await WriteChunk(ex, std::move(chunk.Data), chunk.Progress, chunk.Total, chunk.Complete,
                                       std::move(chunk.Error));
    if (!written) {
      log.ErrorfWithCtx(ctx, "{}", written.error().Wrap("plugin_api Handler LoadData writeChunk failed").What());
      break;
    }
    // Only the complete flag ends a healthy stream. A chunk that carries an error text but is not
    // complete is sent on and the loop continues.
    if (complete) break;
  }
}

}  // namespace dbpg::plugin_api
