// The load-data route: an NDJSON stream of the chunks the use case produces.
#include <any>
#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/plugin_api/plugin_handler.hpp"
#include "observability/system_logger.hpp"
#include "wire/plugin_client/load_data.hpp"
#include "wire/server_errors/service_error.hpp"

namespace dbpg::api::plugin_api {

namespace {

constexpr const char* kBodyKey = "body";

core::Error LimitError(std::int64_t limit) {
  return wire::server_errors::MakeError(wire::server_errors::BadRequest(
      "limit " + std::to_string(limit) + " is out of range: the batch size must be between 0 and " +
      std::to_string(wire::plugin_client::kMaxLoadDataLimit)));
}

void SetStreamHeaders(http::Exchange& ex) {
  ex.SetHeader("Content-Type", "application/x-ndjson");
  ex.SetHeader("Cache-Control", "no-cache");
  ex.SetHeader("Connection", "keep-alive");
  ex.SetHeader("Transfer-Encoding", "chunked");
}

// Cancels the load's context when the handler leaves, so the producer stops
// whatever way the stream ended.
struct CancelOnExit {
  core::Context ctx;
  ~CancelOnExit() { ctx.Cancel(); }
};

}  // namespace

boost::asio::awaitable<void> Handler::LoadDataMiddleware(http::Exchange& ex) {
  wire::plugin_client::LoadDataRequest req;
  if (auto bound = co_await rest_service_->BindBody(ex, req); !bound) {
    rest_service_->ResponseError(ex, bound.error());
    co_return;
  }
  // A batch size is a count of rows between none (all in one chunk) and the largest allowed.
  if (req.Limit < 0 || req.Limit > wire::plugin_client::kMaxLoadDataLimit) {
    rest_service_->ResponseError(ex, LimitError(req.Limit));
    co_return;
  }
  ex.Keys().Put(kBodyKey, std::move(req));
  SetStreamHeaders(ex);
  ex.SetStatus(200);
  // A failure to send shows up as a gone client or a failed write in LoadData.
  (void)co_await ex.WriteHeaderNow();
  co_await ex.Next();
}

namespace {

// Writes the stream's pieces: a chunk's line is opened by its first piece
// and closed by its last, or by an error that cuts it short, so that every
// line on the wire is one valid JSON object. An error with no line open is a
// line of its own.
class PieceWriter {
 public:
  explicit PieceWriter(http::Exchange& ex) : ex_(ex) {}

  // The piece's rows go out where they are, with the line's head and tail
  // around them, in one chunk.
  boost::asio::awaitable<core::Result<void>> Write(plugin_use_case::RowsPiece& piece) {
    const bool was_open = open_;
    std::string tail;
    if (piece.ends_chunk) {
      if (auto r = Close(tail, piece.complete, ""); !r) {
        co_return core::Fail(r.error().Wrap("module_api - writeChunk Marshal failed"));
      }
    }
    std::array<std::string_view, 3> parts;
    std::size_t n = 0;
    if (!was_open) parts[n++] = kHead;
    open_ = !piece.ends_chunk;
    parts[n++] = piece.rows;
    if (piece.ends_chunk) parts[n++] = tail;
    if (auto r = co_await ex_.FlushParts(std::span(parts.data(), n)); !r) {
      co_return core::Fail(r.error().Wrap("module_api - writeChunk Write failed"));
    }
    co_return core::Result<void>{};
  }

  // Ends an open line with the rows so far, `complete` false and the error;
  // with none open, writes a chunk of no rows (`data` null) with the error.
  boost::asio::awaitable<core::Result<void>> Fail(const std::string& error) {
    auto line =
        ex_.WriteInPlace([&](std::string& out) { return open_ ? Close(out, false, error) : Alone(out, error); });
    co_return co_await Flush(line);
  }

 private:
  static constexpr std::string_view kHead = "{\"data\":[";

  // The rest of the chunk's object after its rows, as the chunk encoder writes it.
  core::Result<void> Close(std::string& out, bool complete, const std::string& error) {
    open_ = false;
    const wire::plugin_client::DataChunk tail{wire::plugin_client::DataType{std::vector<wire::plugin_client::Row>{}}, 0,
                                              0, complete, error};
    const std::size_t at = out.size();
    if (auto r = wire::types::EncodeTo(out, tail); !r) return r;
    out.erase(at, kHead.size());
    out.push_back('\n');
    return {};
  }

  static core::Result<void> Alone(std::string& out, const std::string& error) {
    const wire::plugin_client::DataChunk chunk{std::nullopt, 0, 0, false, error};
    if (auto r = wire::types::EncodeTo(out, chunk); !r) return r;
    out.push_back('\n');
    return {};
  }

  boost::asio::awaitable<core::Result<void>> Flush(const core::Result<void>& line) {
    if (!line) co_return core::Fail(line.error().Wrap("module_api - writeChunk Marshal failed"));
    if (auto r = co_await ex_.Flush(); !r) co_return core::Fail(r.error().Wrap("module_api - writeChunk Write failed"));
    co_return core::Result<void>{};
  }

  http::Exchange& ex_;
  bool open_ = false;
};

// What one step of the stream waits for.
struct StreamEvent {
  enum Kind { kPiece, kError, kDone } kind = kDone;
  plugin_use_case::RowsPiece piece;
  core::Error error;
};

// The next piece, an error or the end of ctx, whichever comes first.
boost::asio::awaitable<StreamEvent> NextEvent(const plugin_use_case::LoadDataChannels& channels,
                                              const core::Context& ctx) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto receive = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto event = co_await (channels.pieces->Raw().async_receive(receive) ||
                         channels.errors->Raw().async_receive(receive) || ctx.Wait());
  StreamEvent out;
  if (event.index() == 2) co_return out;
  out.kind = StreamEvent::kError;
  if (event.index() == 1) {
    auto [ec, err] = std::move(std::get<1>(event));
    out.error = ec ? core::Error::New("load-data error channel: " + ec.message()) : std::move(err);
    co_return out;
  }
  auto [ec, piece] = std::move(std::get<0>(event));
  if (ec) {
    out.error = core::Error::New("load-data data channel: " + ec.message());
  } else {
    out.kind = StreamEvent::kPiece;
    out.piece = std::move(piece);
  }
  co_return out;
}

}  // namespace

boost::asio::awaitable<void> Handler::LoadData(http::Exchange& ex) {
  const auto& log = observability::Logger();
  const auto* req = ex.Keys().Find<wire::plugin_client::LoadDataRequest>();
  if (req == nullptr) throw std::logic_error("Key \"body\" does not exist");

  const CancelOnExit load{ex.Ctx().WithCancel()};
  const core::Context& ctx = load.ctx;
  auto channels = co_await plugin_use_case_->LoadData(ctx, *req);
  PieceWriter pieces(ex);
  auto failed_write = [&](const core::Error& err) {
    log.ErrorfWithCtx(ctx, "{}", err.Wrap("plugin_api Handler LoadData writeChunk failed").What());
  };

  for (;;) {
    if (ex.ClientGone()) {
      log.ErrorfWithCtx(ctx, "client gone in middle of stream");
      break;
    }
    auto event = co_await NextEvent(channels, ctx);
    if (event.kind == StreamEvent::kDone) {
      log.ErrorfWithCtx(ctx, "{}", ctx.Err().What());
      break;
    }
    if (event.kind == StreamEvent::kError) {
      log.ErrorfWithCtx(ctx, "{}", event.error.What());
      // A chunk already under way is closed with its rows; otherwise an error chunk of its own.
      if (auto written = co_await pieces.Fail(event.error.Innermost().What()); !written) failed_write(written.error());
      break;
    }
    const bool complete = event.piece.complete;
    if (auto written = co_await pieces.Write(event.piece); !written) {
      failed_write(written.error());
      break;
    }
    if (complete) break;
  }
}

}  // namespace dbpg::api::plugin_api
