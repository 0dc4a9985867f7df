/*
 * Implements the file storage operations as HTTP requests run through the discovery wrapper. Each
 * public method describes its request in a Call and passes it to Run, RunMeta, RunUpload or
 * RunOpen. These give the wrapper a callback that makes one attempt against the base URL it is
 * handed, through Exchange, Upload or Open. Attempts leave their result in an object shared with
 * the waiting method, which returns it once the wrapper reports success. Errors collect context on
 * the way out: first the HTTP step, then the operation.
 */
#include "remote/storage_client/client.hpp"

#include <atomic>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "remote/storage_client/upload.hpp"
#include "wire/authentication/authentication.hpp"

namespace asio = boost::asio;

namespace dbpg::remote::storage_client {

namespace {

using discovery_client::Attempt;

// One operation's request and the messages its failures carry.
struct Call {
  std::string op;    // as named in messages: "GetFileInfo", "Get" …
  // Kept in mixed case because TransportMsg prints it as is; Method makes the upper-case form for
  // the request.
  std::string verb;  // "Get", "Put", "Post", "Delete"
  std::string path;  // without the leading slash
  // Unset leaves the query alone; true or false is sent as zip=true or zip=false.
  std::optional<bool> zip;
  bool identify = true;  // Module-Name and Authentication headers
  bool any_2xx = false;  // any success status counts, not only 200
  std::string content_type;
  std::string body;
  // Decodes a 200 body into the operation's result.
  remote::RequestBuilder::Decoder decode;

  [[nodiscard]] std::string Method() const {
    std::string m = verb;
    // std::toupper is undefined for negative values, hence the cast through unsigned char.
    for (auto& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return m;
  }
  // For op "GetFileInfo" and step "Do failed" this gives "tools storage_client client GetFileInfo
  // Do failed".
  [[nodiscard]] std::string Msg(std::string_view step) const {
    return fmt::format("tools storage_client client {} {}", op, step);
  }
  [[nodiscard]] std::string TransportMsg() const { return Msg(verb + " failed"); }
};

// The base URL with the operation's path; the base URL's query stays.
core::Result<std::string> OpUrl(const std::string& base, const Call& call) {
  auto parsed = boost::urls::parse_uri_reference(base);
  if (!parsed) return core::Fail(fmt::format("parse \"{}\": {}", base, parsed.error().message()));
  boost::urls::url u(*parsed);
  // Replaces whatever path the base has rather than extending it. With a base query of a=1 and zip
  // set to true, the result ends in "?a=1&zip=true". A "?" inside a file path is percent-encoded,
  // so it cannot start a query.
  u.set_path("/" + call.path);
  if (call.zip) u.params().append({"zip", *call.zip ? "true" : "false"});
  return std::string(u.buffer());
}

core::Error StatusError(const Call& call, const std::string& status, const std::string& body) {
  return core::Error::New(fmt::format("status code {} - response {}", status, body)).Wrap(call.Msg("response failed"));
}

// Remembers that reading began: a body that was partly sent cannot be sent again.
class OnceStream final : public remote::ByteStream {
 public:
  explicit OnceStream(std::shared_ptr<remote::ByteStream> s) : inner_(std::move(s)) {}
  asio::awaitable<core::Result<std::size_t>> Read(std::span<char> buf) override {
    // Set before the inner read, so a read that fails or is cut short counts as well. The flag is
    // atomic, so Touched may be asked from another thread than the one reading.
    touched_ = true;
    co_return co_await inner_->Read(buf);
  }
  core::Result<void> Close() override { return inner_->Close(); }
  [[nodiscard]] bool Touched() const { return touched_; }

 private:
  std::shared_ptr<remote::ByteStream> inner_;
  std::atomic<bool> touched_{false};
};

// Everything an attempt needs from the client. Each callback holds its own reference, so these
// services live as long as an attempt that uses them.
struct Shared {
  std::shared_ptr<remote::HTTPClientService> http;
  std::shared_ptr<discovery_client::DiscoveryWrapper> wrapper;
  std::string service_name;
  std::shared_ptr<const remote::Logger> logger;
};

// Runs once per attempt, so the Authentication value is made anew from ctx each time. An empty
// content type or body sets nothing, which leaves room for Upload to attach its stream afterwards.
remote::RequestBuilder Builder(const Shared& s, const core::Context& ctx, const Call& call) {
  auto b = s.http->GetClient().R();
  b.SetContext(ctx);
  if (call.identify) {
    b.SetHeader("Module-Name", s.service_name);
    b.SetHeader("Authentication", wire::authentication::MustGetAuthenticatedInfoAsBase64(ctx));
  }
  if (!call.content_type.empty()) b.SetContentType(call.content_type);
  if (!call.body.empty()) b.SetBody(call.body);
  return b;
}

// One attempt of an operation whose answer is read whole.
asio::awaitable<Attempt> Exchange(std::shared_ptr<const Shared> s, core::Context ctx, std::string base, Call call) {
  auto url = OpUrl(base, call);
  if (!url) co_return Attempt{false, url.error().Wrap(call.TransportMsg())};
  auto resp = co_await Builder(*s, ctx, call).Execute(call.Method(), *url);
  if (!resp) co_return Attempt{true, resp.error().Wrap(call.TransportMsg())};
  // A 204 passes for HealthCheck (204 / 100 is 2) but fails for the other operations, which need
  // exactly 200.
  const bool ok = call.any_2xx ? resp->status_code / 100 == 2 : resp->status_code == 200;
  if (!ok) co_return Attempt{false, StatusError(call, resp->status, resp->body)};
  if (call.any_2xx) co_return Attempt{};
  // Operations without a result set no decoder, and the body of their 200 is ignored.
  if (call.decode) {
    if (auto d = call.decode(resp->body); !d) {
      co_return Attempt{true, d.error().Wrap(call.TransportMsg())};
    }
  }
  co_return Attempt{};
}

// One attempt of a read whose body goes to the caller unread.
asio::awaitable<Attempt> Open(std::shared_ptr<const Shared> s, core::Context ctx, std::string base, Call call,
                              bool not_found_sentinel, std::shared_ptr<FileStream> out) {
  auto url = OpUrl(base, call);
  if (!url) co_return Attempt{false, url.error().Wrap(call.TransportMsg())};
  // Without parsing, the response comes back with its body still open in raw, so a large file is
  // not read into memory here.
  auto resp = co_await Builder(*s, ctx, call).SetDoNotParseResponse(true).Execute(call.Method(), *url);
  if (!resp) co_return Attempt{true, resp.error().Wrap(call.TransportMsg())};
  if (resp->status_code != 200) {
    (void)resp->raw->Close();
    // Only GetFromStorage asks for this; a missing static file is reported as an ordinary status
    // error.
    if (not_found_sentinel && resp->status_code == 404) co_return Attempt{false, ErrFileNotFound()};
    co_return Attempt{false, StatusError(call, resp->status, "")};
  }
  // Set only on a 200, so a failed attempt leaves nothing in out. From here the open body belongs
  // to whoever receives the FileStream.
  out->Body = resp->raw;
  out->Length = resp->content_length;
  co_return Attempt{};
}

// One attempt of an upload.
asio::awaitable<Attempt> Upload(std::shared_ptr<const Shared> s, core::Context ctx, std::string base, Call call,
                                std::shared_ptr<OnceStream> file, std::string filename,
                                std::optional<std::int64_t> ttl) {
  // An attempt that failed before the file was read, such as a refused connection, leaves the
  // stream untouched, and the next one may still send it whole.
  if (file->Touched()) {
    // The source is read once: a second attempt would send a truncated file.
    co_return Attempt{false,
                      core::Error::New("file stream already consumed by a failed attempt").Wrap(call.TransportMsg())};
  }
  auto ex = co_await asio::this_coro::executor;
  auto body = StartUpload(ex, ctx, UploadForm{call.op, file, std::move(filename), ttl}, s->logger);
  // The content type names the boundary of this attempt's form, so it must be in call before
  // Builder copies it into the header. call is the attempt's own copy, so the next attempt starts
  // without it.
  call.content_type = body.content_type;
  auto url = OpUrl(base, call);
  if (!url) co_return Attempt{false, url.error().Wrap(call.TransportMsg())};
  auto builder = Builder(*s, ctx, call);
  builder.SetBodyStream(std::move(body.stream));
  auto resp = co_await builder.Execute(call.Method(), *url);
  if (!resp) co_return Attempt{true, resp.error().Wrap(call.TransportMsg())};
  if (resp->status_code != 200) co_return Attempt{false, StatusError(call, resp->status, resp->body)};
  // decode is called without a check: RunUpload sets it for every upload.
  if (auto d = call.decode(resp->body); !d) {
    co_return Attempt{true, d.error().Wrap(call.TransportMsg())};
  }
  co_return Attempt{};
}

class client final : public Interface {
 public:
  explicit client(std::shared_ptr<const Shared> s) : s_(std::move(s)) {}

  Async<void> HealthCheck(core::Context ctx) override {
    Call call{.op = "HealthCheck", .verb = "Get", .path = "api/health-check", .identify = false, .any_2xx = true};
    co_return co_await Run(std::move(ctx), std::move(call));
  }

  Async<ResponseFileMeta> GetFileInfo(core::Context ctx, std::string path) override {
    Call call{.op = "GetFileInfo", .verb = "Get", .path = "api/module/v1/storage-meta/" + path};
    co_return co_await RunMeta(std::move(ctx), std::move(call));
  }

  Async<ResponseFileMeta> PutFile(core::Context ctx, RequestPutFile req) override {
    Call call{.op = "PutFile", .verb = "Put", .path = "api/module/v1/persistent-storage"};
    // No lifetime is passed for a persistent file, unlike in PutFileTmp, which forwards the one
    // from its request.
    co_return co_await RunUpload(std::move(ctx), std::move(call), std::move(req.File), std::move(req.Filename),
                                 std::nullopt);
  }

  Async<ResponseFileMeta> PutFileTmp(core::Context ctx, RequestPutFileTmp req) override {
    Call call{.op = "PutFileTmp", .verb = "Put", .path = "api/module/v1/storage", .identify = false};
    co_return co_await RunUpload(std::move(ctx), std::move(call), std::move(req.File), std::move(req.Filename),
                                 req.TimeToLiveNanoseconds);
  }

  Async<void> MakePermanent(core::Context ctx, std::string path) override {
    Call call{.op = "MakePermanent", .verb = "Post", .path = "api/module/v1/storage/make-permanent/" + path};
    co_return co_await Run(std::move(ctx), std::move(call));
  }

  Async<void> MakeTmp(core::Context ctx, std::string path, std::int64_t time_to_live_nanoseconds) override {
    // Encoded once, before the wrapper is entered: a failure here returns without any request, and
    // every attempt sends the same bytes.
    auto body = wire::types::Encode(RequestMakeTemporary{time_to_live_nanoseconds});
    if (!body) co_return core::Fail(body.error());
    Call call{.op = "MakeTmp",
              .verb = "Post",
              .path = "api/module/v1/storage/make-temporary/" + path,
              .content_type = "application/json; charset=utf-8",
              .body = std::move(*body)};
    co_return co_await Run(std::move(ctx), std::move(call));
  }

  Async<ResponseFileMeta> MoveToStaticStorage(core::Context ctx, RequestMoveToStaticStorage req) override {
    auto body = wire::types::Encode(req);
    if (!body) co_return core::Fail(body.error());
    // No type is named for these bytes; they are sent as what they look like.
    Call call{.op = "MoveToStaticStorage",
              .verb = "Post",
              .path = "api/module/v1/storage/move-to-static/" + req.RelativeStaticPath,
              .content_type = "text/plain; charset=utf-8",
              .body = std::move(*body)};
    co_return co_await RunMeta(std::move(ctx), std::move(call));
  }

  Async<ResponseFileMeta> SaveFileToBucket(core::Context ctx, std::string path) override {
    Call call{.op = "SaveFileToBucket", .verb = "Post", .path = "api/module/v1/storage/save-to-bucket/" + path};
    co_return co_await RunMeta(std::move(ctx), std::move(call));
  }

  Async<void> Delete(core::Context ctx, std::string path) override {
    Call call{.op = "Delete", .verb = "Delete", .path = "api/module/v1/storage/" + path};
    co_return co_await Run(std::move(ctx), std::move(call));
  }

  Async<ResponseFileMeta> UnpackZip(core::Context ctx, std::string path) override {
    Call call{.op = "UnpackZip", .verb = "Post", .path = "api/module/v1/storage/unpack/" + path};
    co_return co_await RunMeta(std::move(ctx), std::move(call));
  }

  Async<FileStream> GetFromStorage(core::Context ctx, std::string path, bool zip) override {
    // Messages name this operation "Get", not GetFromStorage.
    Call call{.op = "Get", .verb = "Get", .path = "api/module/v1/storage/" + path, .zip = zip};
    co_return co_await RunOpen(std::move(ctx), std::move(call), true);
  }

  Async<FileStream> GetFromStatic(core::Context ctx, std::string path, bool zip) override {
    Call call{.op = "GetFromStatic", .verb = "Get", .path = "api/module/v1/static/" + path, .zip = zip};
    co_return co_await RunOpen(std::move(ctx), std::move(call), false);
  }

 private:
  // Adds the operation's name to the error the wrapper returned; success passes through unchanged.
  static core::Result<void> Finish(core::Result<void> done, const Call& call) {
    if (!done) return core::Fail(done.error().Wrap(call.Msg("Do failed")));
    return {};
  }

  Async<void> Run(core::Context ctx, Call call) {
    // The lambda copies call instead of taking it over, because Finish still needs it after the
    // wrapper is done. Exchange in turn gets its own copies, so a running attempt refers to
    // nothing inside the lambda.
    auto cb = [s = s_, call](core::Context c, std::string base) {
      return Exchange(s, std::move(c), std::move(base), call);
    };
    auto done = co_await s_->wrapper->Do(std::move(ctx), std::move(cb));
    co_return Finish(std::move(done), call);
  }

  Async<ResponseFileMeta> RunMeta(core::Context ctx, Call call) {
    // Shared with the decoder, which fills it while this coroutine is suspended in Run.
    auto out = std::make_shared<ResponseFileMeta>();
    call.decode = [out](std::string_view body) {
      *out = ResponseFileMeta{};
      return wire::types::DecodeInto(body, *out);
    };
    auto r = co_await Run(std::move(ctx), std::move(call));
    if (!r) co_return core::Fail(r.error());
    co_return *out;
  }

  Async<ResponseFileMeta> RunUpload(core::Context ctx, Call call, std::shared_ptr<remote::ByteStream> file,
                                    std::string filename, std::optional<std::int64_t> ttl) {
    auto out = std::make_shared<ResponseFileMeta>();
    call.decode = [out](std::string_view body) {
      *out = ResponseFileMeta{};
      return wire::types::DecodeInto(body, *out);
    };
    // One wrapper around the source for all attempts: made inside the callback it would forget
    // that an earlier attempt had begun reading.
    auto once = std::make_shared<OnceStream>(std::move(file));
    auto cb = [s = s_, call, once, filename, ttl](core::Context c, std::string base) {
      return Upload(s, std::move(c), std::move(base), call, once, filename, ttl);
    };
    auto done = co_await s_->wrapper->Do(std::move(ctx), std::move(cb));
    if (auto f = Finish(std::move(done), call); !f) co_return core::Fail(f.error());
    co_return *out;
  }

  Async<FileStream> RunOpen(core::Context ctx, Call call, bool not_found_sentinel) {
    auto out = std::make_shared<FileStream>();
    auto cb = [s = s_, call, not_found_sentinel, out](core::Context c, std::string base) {
      return Open(s, std::move(c), std::move(base), call, not_found_sentinel, out);
    };
    auto done = co_await s_->wrapper->Do(std::move(ctx), std::move(cb));
    if (auto f = Finish(std::move(done), call); !f) co_return core::Fail(f.error());
    // Moves the body's reference to the caller, who must close it.
    co_return std::move(*out);
  }

  std::shared_ptr<const Shared> s_;
};

}  // namespace

const core::Error& ErrFileNotFound() {
  // A function-local static gives every caller the same object, which comparison by identity
  // depends on; its first initialization is thread-safe.
  static const core::Error e = core::Error::New("file not found");
  return e;
}

ClientOption ClientWithLogger(std::shared_ptr<const remote::Logger> logger) {
  return [logger = std::move(logger)](ClientParams& p) { p.logger = logger; };
}

// Replaces the whole list, so of two such options the later one counts; the lists are not joined.
ClientOption ClientWithDiscoveryOptions(std::vector<discovery_client::DiscoveryOption> options) {
  return [options = std::move(options)](ClientParams& p) { p.discovery_options = options; };
}

std::shared_ptr<Interface> NewClient(std::shared_ptr<remote::HTTPClientService> http,
                                     std::shared_ptr<discovery_client::Interface> discovery, std::string service_name,
                                     const std::vector<ClientOption>& options) {
  // Checked before anything is built or moved, so a missing service fails at setup and not in the
  // first operation.
  if (!http || !discovery) throw std::invalid_argument("is nil!");
  ClientParams params;
  // Applied in order over the defaults; a later option overrides an earlier one that sets the same
  // field.
  for (const auto& apply : options) apply(params);
  std::vector<discovery_client::DiscoveryOption> wrapper_options{discovery_client::DiscoveryWithLogger(params.logger)};
  wrapper_options.insert(wrapper_options.end(), params.discovery_options.begin(), params.discovery_options.end());
  auto wrapper = discovery_client::NewDiscoveryWrapper(std::move(discovery), kStorageServiceName, wrapper_options);
  // The chosen logger serves both the discovery wrapper and the form writing of uploads.
  return std::make_shared<client>(std::make_shared<const Shared>(
      Shared{std::move(http), std::move(wrapper), std::move(service_name), params.logger}));
}

}  // namespace dbpg::remote::storage_client
