/*
 * Turns HTTP exchanges on the export and archive routes into calls on the data source's exporter.
 * Requests with a body go through ExportBody, which takes the column list from the front, lets the
 * exporter pull the rows behind it through a BodyRowReader, and then asks the reader whether
 * decoding held. Results that are file data end in SendStream. Up to that point a failure can
 * still be answered through the rest service; from there on it is only logged.
 */
#include "api/export_api/export_handler.hpp"

#include <memory>
#include <string_view>
#include <vector>

#include "api/export_api/body_rows.hpp"
#include "observability/system_logger.hpp"
#include "plugin_use_case/exporter_interface.hpp"
#include "rest_service/response_error.hpp"
#include "wire/server_errors/service_error.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::api::export_api {

namespace {

// Unwrap takes off the outer layer of err, and what lies beneath becomes the cause of the bad
// request.
core::Error ArchiveError(const core::Error& err) {
  return wire::server_errors::MakeError(
      wire::server_errors::BadRequest("archive with provided id not exist or in use", err.Unwrap()));
}

// The reader's and the use case's failures as one error, or none. When both
// failed the texts are joined; the mapping below looks at each of them.
core::Error Combine(const core::Error& reader, const core::Error& use_case) {
  if (!reader) return use_case;
  if (!use_case) return reader;
  // A service error from either side is returned as it is, the use case's first; joining the texts
  // into a new error would lose its type.
  if (wire::server_errors::AsServiceError(use_case) != nullptr) return use_case;
  if (wire::server_errors::AsServiceError(reader) != nullptr) return reader;
  return core::Error::New(reader.What() + "\n" + use_case.What());
}

// Client-facing forms of the failures an export can end with.
core::Error MapExportError(const core::Error& reader, const core::Error& use_case, bool archive) {
  // Both errors are searched for the archive failure before either is searched for a column
  // mismatch. Within a pass the use case's error comes first.
  for (const auto& e : {use_case, reader}) {
    if (archive && e && e.Is(plugin_use_case::ErrArchiveNotExistOrInUse())) return ArchiveError(e);
  }
  for (const auto& e : {use_case, reader}) {
    if (!e || e.As<plugin_use_case::ColumnNumberMismatchError>() == nullptr) continue;
    // The mismatch is rebuilt from its typed value, which leaves out the context wrapped around
    // it.
    return wire::server_errors::MakeError(
        wire::server_errors::BadRequest("num of expected and actual columns mismatch",
                                        core::Error::Of(*e.As<plugin_use_case::ColumnNumberMismatchError>())));
  }
  return Combine(reader, use_case);
}

// The column list at the start of the body; `rest` moves past it.
core::Result<std::vector<plugin_use_case::ColumnInfo>> ReadColumns(std::string_view& rest) {
  auto value = wire::types::ParseNextJson(rest);
  if (!value) return core::Fail(value.error());
  std::vector<ColumnsInfo> columns;
  // No value at all is a failure here, while BodyRowReader takes the same result as the normal end
  // of the rows.
  if (!*value) return core::Fail("EOF");
  if (auto r = wire::types::ReadInto(**value, columns); !r) return core::Fail(r.error());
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
  // Status and headers go out before the first read, so the client sees 200 even if the stream
  // then fails at once.
  core::Result<void> copied = co_await ex.WriteHeaderNow();
  std::vector<char> buf(32 * 1024);
  while (copied) {
    // A read of 0 bytes marks the end. Each piece is flushed before buf is filled again, so a slow
    // client also slows the reading.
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
  // Reached after a failed header write, read or flush too, so the stream is closed on each of
  // these paths.
  if (auto closed = co_await stream.Close(); !closed) {
    log.ErrorfWithCtx(ex.Ctx(), "plugin_api Export Close failed: {}", closed.error().What());
  }
}

// Hands the column list and the rows of an export body to `run`. A failure of
// the body or of the run comes back in its client-facing form.
template <class T, class Run>
boost::asio::awaitable<core::Result<T>> ExportBody(std::string_view body, bool archive, Run run) {
  // body is this coroutine's own view, and ReadColumns moves it on. From
  // [{"name":"a","column_type":"int"}] [1] [2] the columns take the first list and the reader
  // starts before [1].
  auto columns = ReadColumns(body);
  if (!columns) {
    co_return core::Fail(
        wire::server_errors::MakeError(wire::server_errors::BadRequest("invalid json format", columns.error())));
  }
  // Shared with params, and kept here so that Finish can be called after the run. The reader only
  // views the request body, whose bytes must stay in place until then.
  auto reader = std::make_shared<BodyRowReader>(body);
  const plugin_use_case::ExportParams params{std::move(*columns), reader};
  core::Result<T> done = co_await run(params);
  const auto read = reader->Finish();
  // A run that succeeded still fails the request if the reader did, because the run saw the broken
  // row only as the end of the rows.
  if (!done || !read) {
    co_return core::Fail(
        MapExportError(read ? core::Error() : read.error(), done ? core::Error() : done.error(), archive));
  }
  co_return std::move(done);
}

}  // namespace

std::shared_ptr<Handler> NewHandler(std::shared_ptr<rest_service::Service> rest_service,
                                    std::shared_ptr<plugin_use_case::Interface> plugin_use_case) {
  return std::make_shared<Handler>(std::move(rest_service), std::move(plugin_use_case));
}

// The running operation holds only a plain this pointer; the shared pointer inside the returned
// function is what keeps the handler alive.
http::HandlerFunc Func(std::shared_ptr<Handler> h, Operation op) { return api::BindOperation(std::move(h), op); }

boost::asio::awaitable<void> Handler::Export(http::Exchange& ex) {
  auto* exporter = Capability<plugin_use_case::ExporterInterface>(ex);
  // The order matters: without the capability the 501 is already answered, and the short circuit
  // leaves the body unread.
  if (exporter == nullptr || !co_await ReadBody(ex)) co_return;
  // With archive false, an archive failure is not translated for this route.
  auto stream = co_await ExportBody<std::unique_ptr<plugin_use_case::ReadCloser>>(
      ex.Req().body, false,
      [&](const plugin_use_case::ExportParams& params) { return exporter->Export(ex.Ctx(), params); });
  if (!stream) {
    rest_service_->ResponseError(ex, stream.error());
    co_return;
  }
  // Finish has already run inside ExportBody, so the exporter gets no more rows while the stream
  // is being sent.
  co_await SendStream(ex, **stream);
}

boost::asio::awaitable<void> Handler::CreateArchive(http::Exchange& ex) {
  auto* exporter = Capability<plugin_use_case::ExporterInterface>(ex);
  if (exporter == nullptr) co_return;
  auto id = co_await exporter->CreateArchive(ex.Ctx());
  if (!id) {
    rest_service_->ResponseError(ex, id.error());
    co_return;
  }
  rest_service::RenderJSON(ex, 200, CreateArchiveResponse{std::move(*id)});
}

boost::asio::awaitable<void> Handler::ExportToArchive(http::Exchange& ex) {
  auto* exporter = Capability<plugin_use_case::ExporterInterface>(ex);
  if (exporter == nullptr) co_return;
  ExportToArchiveURI uri;
  // Binding comes before ReadBody, so a bad id or page name is refused without reading the body.
  if (auto bound = rest_service_->BindUri(ex, uri); !bound) {
    rest_service_->ResponseError(ex, bound.error());
    co_return;
  }
  if (!co_await ReadBody(ex)) co_return;
  const plugin_use_case::ArchiveParams archive{uri.Archive.ArchiveID, uri.NewPageName};
  // The lambda borrows archive and ex; both outlive it because the export is awaited right here.
  auto done = co_await ExportBody<void>(ex.Req().body, true, [&](const plugin_use_case::ExportParams& params) {
    return exporter->ExportToArchive(ex.Ctx(), archive, params);
  });
  if (!done) {
    rest_service_->ResponseError(ex, done.error());
    co_return;
  }
  ex.SetStatus(200);
}

boost::asio::awaitable<void> Handler::DownloadArchive(http::Exchange& ex) {
  auto* exporter = Capability<plugin_use_case::ExporterInterface>(ex);
  if (exporter == nullptr) co_return;
  ArchiveIDUri uri;
  if (auto bound = rest_service_->BindUri(ex, uri); !bound) {
    rest_service_->ResponseError(ex, bound.error());
    co_return;
  }
  auto stream = co_await exporter->DownloadArchive(ex.Ctx(), uri.ArchiveID);
  if (!stream) {
    const auto& err = stream.error();
    // Only the archive failure becomes a bad request; other errors go to the rest service
    // unchanged.
    rest_service_->ResponseError(ex, err.Is(plugin_use_case::ErrArchiveNotExistOrInUse()) ? ArchiveError(err) : err);
    co_return;
  }
  co_await SendStream(ex, **stream);
}

}  // namespace dbpg::api::export_api
