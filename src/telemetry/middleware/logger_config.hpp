#pragma once
// Configuration and per-request record of the request-logging middleware.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "http/exchange.hpp"

namespace dbpg::telemetry::middleware {

// Receives the entries; the text is the only value logged.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void InfolnWithCtx(const core::Context& ctx, const std::string& text) const = 0;
  virtual void ErrorlnWithCtx(const core::Context& ctx, const std::string& text) const = 0;
};

struct LogParams {
  const http::Request* Request = nullptr;
  std::chrono::system_clock::time_point TimeStamp;  // when the rest of the chain returned
  int StatusCode = 0;
  std::chrono::nanoseconds Latency{0};
  std::string ClientIP;
  std::string Method;
  std::string Path;  // URL path, then "?" and the raw query when there is one
  std::string ErrorMessage;
  std::int64_t BodySize = -1;  // -1: nothing written
  const http::Slots* Keys = nullptr;
  std::string ResponseBody;  // captured body (passwords of URLs masked), or empty
};

using LogFormatter = std::function<std::string(const LogParams&)>;

struct LoggerConfig {
  std::shared_ptr<const middleware::Logger> Logger;
  LogFormatter Formatter;              // default: DefaultLogText
  std::vector<std::string> SkipPaths;  // compared with the path without query
  bool WithResponse = false;           // capture the response body for the formatter
};

// The default text form of the whole record.
std::string DefaultLogText(const LogParams& params);

// "Error #01: <text>\n" per recorded error; empty when there are none.
std::string ErrorMessages(const std::vector<core::Error>& errors);

}  // namespace dbpg::telemetry::middleware
