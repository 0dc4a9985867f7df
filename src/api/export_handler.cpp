/*
 * Serves the export and archive routes by finding the exporter behind the use case and calling it
 * with data taken from the request. An export reads the column list first, then wraps the
 * remaining body in a BodyRowReader from which the exporter pulls rows. Finish must follow the
 * exporter's call, since a row that could not be decoded shows up only there. Errors are put into
 * client-facing form before they are answered, but once SendStream has begun they go to the log.
 */
#include "api/export_handler.hpp"

#include <vector>

#include "api/body_rows.hpp"
#include "observability/system_logger.hpp"
#include "plugin_use_case/exporter_interface.hpp"
#include "rest/response_error.hpp"
#include "wire/json_codec.hpp"
#include "wire/service_error.hpp"

namespace dbpg::export_api {

namespace {

// Null when the pointer is empty as well as when the use case has no export interface. The result
// is borrowed and lives only as long as the use case.
plugin_use_case::ExporterInterface* Exporter(const std::shared_ptr<plugin_use_case::Interface>& use_case) {
  return dynamic_cast<plugin_use_case::ExporterInterface*>(use_case.get());
}

// The bad request takes as its cause the error one layer inside err, not err itself.
core::Error ArchiveError(const core::Error& err) {
  return server_errors::MakeError(
      server_errors::BadRequest("archive with provided id not exist or in use", err.Unwrap()));
}

// The reader's and the use case's failures as one error, or none. When both
// failed the texts are joined; the mapping below looks at each of them.
core::Error Combine(const core::Error& reader, const core::Error& use_case) {
  if (!reader) return use_case;
  if (!use_case) return reader;
  // Keeps a typed service error whole, preferring the use case's; only two untyped errors are
  // merged into one text.
  if (server_errors::AsServiceError(use_case) != nullptr) return use_case;
  if (server_errors::AsServiceError(reader) != nullptr) return reader;
  return core::Error::New(reader.What() + "\n" + use_case.What());
}

// Client-facing forms of the failures an export can end with.
core::Error MapExportError(const core::Error& reader, const core::Error& use_case, bool archive) {
  // The archive pass covers both errors before the column pass begins, so an archive failure wins
  // over a mismatch. The use case's error is looked at first in each.
  for (const auto& e : {use_case, reader}) {
    if (archive && e && e.Is(plugin_use_case::ErrArchiveNotExistOrInUse())) return ArchiveError(e);
  }
  for (const auto& e : {use_case, reader}) {
    if (!e || e.As<plugin_use_case::ColumnNumberMismatchError>() == nullptr) continue;
    // Only the typed mismatch is passed on as the cause; wrapping added on its way up is left out.
    return server_errors::MakeError(
        server_errors::BadRequest("num of expected and actual columns mismatch",
                                  core::Error::Of(*e.As<plugin_use_case::ColumnNumberMismatchError>())));
  }
  return Combine(reader, use_case);
}

// The column list at the start of the body; `rest` moves past it.
core::Result<std::vector<plugin_use_case::ColumnInfo>> ReadColumns(std::string_view& rest) {
  auto value = types::ParseNextJson(rest);
  if (!value) return core::Fail(value.error());
  std::vector<ColumnsInfo> columns;
  // An exhausted body gives a success without a value, so it needs its own check before the
  // dereference below.
  if (!*value) return core::Fail("EOF");
  if (auto r = types::ReadInto(**value, columns); !r) return core::Fail(r.error());
  std::vector<plugin_use_case::ColumnInfo> out;
  out.reserve(columns.size());
  for (auto& c : columns) out.push_back({std::move(c.Names), std::move(c.Types)});
  return out;
}

// Sends the produced bytes to the client, then closes the stream; failures are logged.
boost::asio::awaitable<void> SendStream(http::Exchange& ex, plugin_use_case::ReadCloser& stream) {
  const auto& log = observability::Logger();
  ex.SetHeader("Content-Type", "application/octet-stream");
  ex.SetHeader("Cache-Control", "no-cache");
  ex.SetHeader("Connection", "keep-alive");
  ex.SetHeader("Transfer-Encoding", "chunked");
  ex.SetStatus(200);
  // From here the answer is fixed at 200; a later failure can only cut the stream short and be
  // logged.
  core::Result<void> copied = co_await ex.WriteHeaderNow();
  std::vector<char> buf(32 * 1024);
  // The loop ends on a failed header write, read or flush, or on a read of 0 bytes. One 32 KiB
  // buffer serves all reads, each flushed before the next.
  while (copied) {
    auto n = co_await stream.Read(ex.Ctx(), buf);
    if (!n) {
      copied = core::Fail(n.error());
    } else if (*n == 0) {
      break;
    } else {
      ex.Write(std::string_view(buf.data(), *n));
      copied = co_await ex.Flush();
    }
  }
  if (!copied) log.ErrorfWithCtx(ex.Ctx(), "plugin_api Export Copy failed: {}", copied.error().What());
  // Close is awaited whether or not the copy succeeded, and its failure is logged apart from the
  // copy's.
  if (auto closed = co_await stream.Close(); !closed) {
    log.ErrorfWithCtx(ex.Ctx(), "plugin_api Export Close failed: {}", closed.error().What());
  }
}

}  // namespace

Handler::Handler(std::shared_ptr<rest_service::Service> rest_service,
                 std::shared_ptr<plugin_use_case::Interface> plugin_use_case)
    : rest_service_(std::move(rest_service)), plugin_use_case_(std::move(plugin_use_case)) {}

std::shared_ptr<Handler> NewHandler(std::shared_ptr<rest_service::Service> rest_service,
                                    std::shared_ptr<plugin_use_case::Interface> plugin_use_case) {
  return std::make_shared<Handler>(std::move(rest_service), std::move(plugin_use_case));
}

// Captures the handler by shared pointer. The operation itself keeps only this, so the returned
// function must outlive the operations it starts.
http::HandlerFunc Func(std::shared_ptr<Handler> h, Operation op) {
  return [h = std::move(h), op](http::Exchange& ex) { return ((*h).*op)(ex); };
}

boost::asio::awaitable<void> Handler::Export(http::Exchange& ex) {
  auto* exporter = Exporter(plugin_use_case_);
  if (exporter == nullptr) {
    ex.AbortWithStatus(501);
    co_return;
  }
  std::string_view rest = ex.Req().body;
  // ReadColumns advances rest: with [{"name":"a","column_type":"int"}] [1] [2] in the body, rest
  // then begins after the first list and the reader yields [1] and [2].
  auto columns = ReadColumns(rest);
  if (!columns) {
    rest_service_->ResponseError(
        ex, server_errors::MakeError(server_errors::BadRequest("invalid json format", columns.error())));
    co_return;
  }
  // Held here as well as in params, because Finish is called on it after the export returns.
  auto reader = std::make_shared<BodyRowReader>(rest);
  const plugin_use_case::ExportParams params{std::move(*columns), reader};
  auto stream = co_await exporter->Export(ex.Ctx(), params);
  // Also stops the reader, so rows have to be pulled before Export returns; a later request for
  // one gets none.
  const auto read = reader->Finish();
  if (!stream || !read) {
    // The side that succeeded is passed as an empty error, which MapExportError skips. The false
    // leaves archive failures untranslated on this route.
    rest_service_->ResponseError(
        ex, MapExportError(read ? core::Error() : read.error(), stream ? core::Error() : stream.error(), false));
    co_return;
  }
  co_await SendStream(ex, **stream);
}

boost::asio::awaitable<void> Handler::CreateArchive(http::Exchange& ex) {
  auto* exporter = Exporter(plugin_use_case_);
  if (exporter == nullptr) {
    ex.AbortWithStatus(501);
    co_return;
  }
  auto id = co_await exporter->CreateArchive(ex.Ctx());
  if (!id) {
    rest_service_->ResponseError(ex, id.error());
    co_return;
  }
  // The new id is moved into the response, so id must not be used after this.
  rest_service::RenderJSON(ex, 200, CreateArchiveResponse{std::move(*id)});
}

boost::asio::awaitable<void> Handler::ExportToArchive(http::Exchange& ex) {
  auto* exporter = Exporter(plugin_use_case_);
  if (exporter == nullptr) {
    ex.AbortWithStatus(501);
    co_return;
  }
  ExportToArchiveURI uri;
  // The parameters are checked before the columns are parsed, so with both wrong the client hears
  // about the parameters.
  if (auto bound = rest_service_->BindUri(ex, uri); !bound) {
    rest_service_->ResponseError(ex, bound.error());
    co_return;
  }
  std::string_view rest = ex.Req().body;
  auto columns = ReadColumns(rest);
  if (!columns) {
    rest_service_->ResponseError(
        ex, server_errors::MakeError(server_errors::BadRequest("invalid json format", columns.error())));
    co_return;
  }
  auto reader = std::make_shared<BodyRowReader>(rest);
  const plugin_use_case::ExportParams params{std::move(*columns), reader};
  const plugin_use_case::ArchiveParams archive{uri.Archive.ArchiveID, uri.NewPageName};
  auto done = co_await exporter->ExportToArchive(ex.Ctx(), archive, params);
  const auto read = reader->Finish();
  // Checks both results: the exporter may report success after a broken row, having seen it only
  // as the end of the rows.
  if (!done || !read) {
    // With true, a missing or busy archive is answered as a bad request.
    rest_service_->ResponseError(
        ex, MapExportError(read ? core::Error() : read.error(), done ? core::Error() : done.error(), true));
    co_return;
  }
  // Success carries no body, only the status.
  ex.SetStatus(200);
}

boost::asio::awaitable<void> Handler::DownloadArchive(http::Exchange& ex) {
  auto* exporter = Exporter(plugin_use_case_);
  if (exporter == nullptr) {
    ex.AbortWithStatus(501);
    co_return;
  }
  ArchiveIDUri uri;
  if (auto bound = rest_service_->BindUri(ex, uri); !bound) {
    rest_service_->ResponseError(ex, bound.error());
    co_return;
  }
  auto stream = co_await exporter->DownloadArchive(ex.Ctx(), uri.ArchiveID);
  if (!stream) {
    const auto& err = stream.error();
    // The archive failure is translated here directly, as there is no reader whose error would
    // need combining.
    rest_service_->ResponseError(ex, err.Is(plugin_use_case::ErrArchiveNotExistOrInUse()) ? ArchiveError(err) : err);
    co_return;
  }
  co_await SendStream(ex, **stream);
}

}  // namespace dbpg::export_api
