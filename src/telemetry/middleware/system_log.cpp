/*
 * Connects the generic request logging to the process-wide logger. SystemLog builds the
 * configuration from a stateless adapter, the formatter below and the fixed skip list, and
 * LogMiddleware does the rest.
 */
#include "telemetry/middleware/system_log.hpp"

#include <fmt/format.h>

#include "observability/system_logger.hpp"
#include "telemetry/middleware/log_middleware.hpp"

namespace dbpg::telemetry::middleware {

namespace {

class SystemLogger final : public middleware::Logger {
 public:
  void InfolnWithCtx(const core::Context& ctx, const std::string& text) const override {
    // The logger is fetched on each call, so the adapter holds no reference to it.
    observability::Logger().InfolnWithCtx(ctx, text);
  }
  void ErrorlnWithCtx(const core::Context& ctx, const std::string& text) const override {
    observability::Logger().ErrorlnWithCtx(ctx, text);
  }
};

}  // namespace

std::string formatter(const middleware::LogParams& params) {
  // A clean GET of /a gives "incoming request | StatusCode=200 | Method=GET | Path=/a"; error and
  // body parts are added only when there is something to show.
  std::string text = fmt::format("incoming request | StatusCode={} | Method={} | Path={}", params.StatusCode,
                                 params.Method, params.Path);
  if (!params.ErrorMessage.empty()) text += fmt::format(" | Error={}", params.ErrorMessage);
  if (!params.ResponseBody.empty()) text += fmt::format(" | ResponseBody={}", params.ResponseBody);
  return text;
}

http::HandlerFunc SystemLog(bool with_response) {
  return middleware::LogMiddleware(middleware::LoggerConfig{
      .Logger = std::make_shared<SystemLogger>(),
      .Formatter = formatter,
      .SkipPaths = kSkipPaths,
      .WithResponse = with_response,
  });
}

}  // namespace dbpg::telemetry::middleware
