/*
 * Wraps a transport so that each successful exchange that is not skipped yields one info line.
 * Request fields are copied first, the call goes down to the next transport, then path and status
 * decide on skipping, and only then is the body read if wanted. A failed exchange is passed up
 * wrapped, with no line.
 */
#include "remote/logging_transport.hpp"

#include <map>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/duration_text.hpp"
#include "core/url_password.hpp"

namespace asio = boost::asio;

namespace dbpg::remote {

namespace {

// Path -> the only status that is not logged; 0 for "none is logged".
using SkipMap = std::map<std::string, int, std::less<>>;

struct Layer {
  RoundTripper next;
  LoggerConfig cfg;
  SkipMap skip;
};

SkipMap BuildSkipMap(const SkipPaths& s) {
  SkipMap m;
  for (const auto& p : s.AllStatuses) m[p] = 0;
  for (const auto& p : s.OKStatus) m[p] = 200;
  return m;
}

std::string PathOf(const std::string& url) {
  auto u = boost::urls::parse_uri_reference(url);
  return u ? std::string(u->path()) : std::string();
}

bool Skipped(const SkipMap& skip, const std::string& url, int status) {
  auto it = skip.find(PathOf(url));
  // 0 matches any status; an entry of 200 still lets a 500 on that path be logged.
  return it != skip.end() && (it->second == 0 || it->second == status);
}

// Reads the body into the record and gives the caller an in-memory copy.
asio::awaitable<core::Result<void>> TakeBody(Response& resp, LogParams& p) {
  auto body = co_await ReadAll(*resp.body);
  if (!body) co_return core::Fail(body.error().Wrap("tools logger NewTransport ReadAll failed"));
  if (auto c = resp.body->Close(); !c) co_return core::Fail(c.error().Wrap("tools logger NewTransport Close failed"));
  // The log line gets the body as the request log shows one: passwords masked.
  p.Response = core::MaskURLPasswords(*body);
  // The caller gets the unmasked text; moving it must wait until the log copy is made.
  resp.body = StringStream(std::move(*body));
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<Response>> LogRoundTrip(std::shared_ptr<const Layer> layer, Request req) {
  LogParams p;
  p.Host = req.host;
  p.URL = core::MaskURLPasswords(req.url);
  p.ContentType = req.headers.Get("Content-Type");
  p.Method = req.method;
  // Copied because req is moved into the next call while the log line still needs the context.
  const core::Context ctx = req.ctx;
  const auto start = std::chrono::steady_clock::now();
  auto resp = co_await layer->next(std::move(req));
  if (!resp) co_return core::Fail(resp.error().Wrap("tools logger NewTransport RoundTrip failed"));
  if (Skipped(layer->skip, p.URL, resp->status_code)) co_return resp;
  // Taken before TakeBody, so reading the body does not count.
  p.Duration = std::chrono::steady_clock::now() - start;
  p.Status = resp->status;
  p.StatusCode = resp->status_code;
  if (layer->cfg.WithResponse) {
    if (auto r = co_await TakeBody(*resp, p); !r) co_return core::Fail(r.error());
  }
  const std::string line = layer->cfg.Formatter ? layer->cfg.Formatter(p) : DefaultLogText(p);
  layer->cfg.Logger->InfolnWithCtx(ctx, line);
  co_return resp;
}

}  // namespace

std::string DefaultLogText(const LogParams& p) {
  // The doubled braces print as one; an empty value keeps its blank, so an unset RemoteAddr shows
  // as two blanks in a row.
  return fmt::format("{{{} {} {} {} {} {} {} {} {}}}", p.Host, p.RemoteAddr, p.URL, p.ContentType, p.Method, p.Status,
                     p.StatusCode, p.Response, core::DurationText(p.Duration));
}

RoundTripper NewTransport(RoundTripper next, LoggerConfig cfg) {
  if (!cfg.Logger) return next;
  // cfg is copied, not moved, because BuildSkipMap reads its SkipPaths afterwards.
  auto layer = std::make_shared<const Layer>(Layer{std::move(next), cfg, BuildSkipMap(cfg.SkipPaths)});
  return [layer](Request req) { return LogRoundTrip(layer, std::move(req)); };
}

}  // namespace dbpg::remote
