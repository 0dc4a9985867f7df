/*
 * Streams a multipart form as a request body, passing the file on in chunks instead of collecting
 * it first. StartUpload joins a pipe and a multipart writer and returns the pipe's read end,
 * wrapped in a stream that spawns the writing coroutine on its first read. That coroutine writes
 * the file part, then the optional field, then the form's end, and finishes by closing the pipe,
 * normally or with the error that stopped it.
 */
#include "remote/storage_client/upload.hpp"

#include <array>
#include <exception>
#include <functional>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "remote/multipart.hpp"
#include "remote/pipe.hpp"

namespace asio = boost::asio;

namespace dbpg::remote::storage_client {

namespace {

constexpr std::size_t kCopyChunk = 32 * 1024;

asio::awaitable<core::Result<void>> CopyFile(remote::ByteStream& from, remote::MultipartWriter& to) {
  std::array<char, kCopyChunk> buf{};
  for (;;) {
    auto n = co_await from.Read(buf);
    if (!n) co_return core::Fail(n.error());
    // A read of zero bytes means the source is at its end, so the copy has succeeded.
    if (*n == 0) co_return core::Result<void>{};
    // Only the first *n bytes of the buffer belong to this read: a read of 100 bytes is written as
    // 100, not as the full 32768.
    if (auto w = co_await to.Write(std::string(buf.data(), *n)); !w) co_return w;
  }
}

asio::awaitable<void> WriteForm(std::shared_ptr<remote::PipeWriter> pipe, std::shared_ptr<remote::MultipartWriter> mw,
                                UploadForm form) {
  const std::string prefix = "tools storage_client client " + form.op;
  if (auto r = co_await mw->CreateFormFile("file", form.filename); !r) {
    pipe->CloseWithError(r.error().Wrap(prefix + " CreateFormFile failed"));
    co_return;
  }
  if (auto r = co_await CopyFile(*form.file, *mw); !r) {
    pipe->CloseWithError(r.error());
    co_return;
  }
  if (form.time_to_live_nanoseconds) {
    auto r = co_await mw->WriteField("time_to_live_nanoseconds", std::to_string(*form.time_to_live_nanoseconds));
    if (!r) {
      pipe->CloseWithError(r.error().Wrap(prefix + " WriteField failed"));
      co_return;
    }
  }
  // The form has to be closed before the pipe, because the closing boundary still travels through
  // the pipe.
  if (auto r = co_await mw->Close(); !r) {
    pipe->CloseWithError(r.error().Wrap(prefix + " Close failed"));
    co_return;
  }
  pipe->Close();
}

// Starts the form's writer when the transport first reads the body, so that
// a request that never got a connection leaves the source untouched.
class StartOnRead final : public remote::ByteStream {
 public:
  StartOnRead(std::shared_ptr<remote::ByteStream> inner, std::function<void()> start)
      : inner_(std::move(inner)), start_(std::move(start)) {}

  asio::awaitable<core::Result<std::size_t>> Read(std::span<char> buf) override {
    // The exchange empties start_ before the call, so later reads find it null and no second
    // writer is spawned on the same pipe.
    if (start_) std::exchange(start_, nullptr)();
    co_return co_await inner_->Read(buf);
  }
  core::Result<void> Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<remote::ByteStream> inner_;
  std::function<void()> start_;
};

}  // namespace

UploadBody StartUpload(const asio::any_io_executor& ex, const core::Context& ctx, UploadForm form,
                       std::shared_ptr<const remote::Logger> logger) {
  remote::Pipe pipe = remote::NewPipe(ctx);
  auto mw = std::make_shared<remote::MultipartWriter>(pipe.writer);
  const std::string content_type = mw->FormDataContentType();
  // Receives only exceptions that escape the coroutine; failures reported as a Result go through
  // the pipe instead. The op is copied here because form is moved into start below.
  auto on_end = [logger, ctx, op = form.op](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& err) {
      logger->ErrorfWithCtx(ctx, "tools storage_client client {} upload stopped: {}", op, err.what());
    } catch (...) {
      logger->ErrorfWithCtx(ctx, "tools storage_client client {} upload stopped", op);
    }
  };
  // The call moves the captures out, so it can run only once; StartOnRead keeps to that. Until
  // then the closure owns the form and its file.
  auto start = [ex, writer = pipe.writer, mw, form = std::move(form), on_end = std::move(on_end)]() mutable {
    asio::co_spawn(ex, WriteForm(std::move(writer), std::move(mw), std::move(form)), std::move(on_end));
  };
  return UploadBody{std::make_shared<StartOnRead>(pipe.reader, std::move(start)), content_type};
}

}  // namespace dbpg::remote::storage_client
