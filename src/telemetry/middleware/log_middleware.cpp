/*
 * Wraps the rest of the handler chain and logs one entry once it has returned. LogRequest notes
 * the arrival, optionally attaches a body capture, awaits the chain, then gathers a LogParams,
 * formats it and picks the log level. The configuration is shared by all requests and never
 * changes.
 */
#include "telemetry/middleware/log_middleware.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/url_password.hpp"
#include "telemetry/middleware/body_writer.hpp"

namespace dbpg::telemetry::middleware {

namespace {

struct Arrival {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::string path;
  std::string raw_query;
};

bool Skipped(const LoggerConfig& config, const std::string& path) {
  // Whole-path comparison, not a prefix match: "/metrics_v2" does not cover "/metrics_v2/a".
  return std::find(config.SkipPaths.begin(), config.SkipPaths.end(), path) != config.SkipPaths.end();
}

LogParams Params(http::Exchange& ex, const Arrival& arrival, const BodyWriter* body) {
  LogParams p;
  // Request and Keys point into the exchange, so the record must not be kept beyond it.
  p.Request = &ex.Req();
  p.TimeStamp = std::chrono::system_clock::now();
  // The steady clock keeps wall-clock adjustments out of the latency.
  p.Latency = std::chrono::steady_clock::now() - arrival.start;
  p.StatusCode = ex.Status();
  p.ClientIP = ex.Req().ClientIP();
  p.Method = ex.Req().method;
  p.Path = arrival.raw_query.empty() ? arrival.path : arrival.path + "?" + arrival.raw_query;
  p.ErrorMessage = ErrorMessages(ex.Errors());
  p.BodySize = ex.BodySize();
  p.Keys = &ex.Keys();
  // A logged body never shows a database password (get-dsn answers carry one).
  if (body != nullptr) p.ResponseBody = core::MaskURLPasswords(body->Body());
  return p;
}

boost::asio::awaitable<void> LogRequest(std::shared_ptr<const LoggerConfig> config, http::Exchange& ex) {
  // Path and query are copied before the chain runs, so the entry shows them as they arrived.
  const Arrival arrival{std::chrono::steady_clock::now(), ex.Req().path, ex.Req().raw_query};
  // Must be attached before Next, or the handlers' writes would be missed.
  std::shared_ptr<BodyWriter> body = config->WithResponse ? BodyWriter::Attach(ex) : nullptr;
  co_await ex.Next();
  if (Skipped(*config, arrival.path)) co_return;
  const LogParams params = Params(ex, arrival, body.get());
  const std::string text = config->Formatter ? config->Formatter(params) : DefaultLogText(params);
  // Recorded errors alone choose the level: a 500 without any goes to InfolnWithCtx.
  if (!params.ErrorMessage.empty()) {
    config->Logger->ErrorlnWithCtx(ex.Ctx(), text);
  } else {
    config->Logger->InfolnWithCtx(ex.Ctx(), text);
  }
}

}  // namespace

http::HandlerFunc LogMiddleware(LoggerConfig config) {
  if (!config.Logger) throw std::logic_error("middleware LogMiddleware: Logger is nil!");
  auto shared = std::make_shared<const LoggerConfig>(std::move(config));
  return [shared](http::Exchange& ex) { return LogRequest(shared, ex); };
}

}  // namespace dbpg::telemetry::middleware
