/*
 * Turns a request's method and status into a bounded set of label values and estimates the
 * request's size. The bounds matter because each new combination of label values creates a lasting
 * series in a MetricVec.
 */
#include "telemetry/router_prometheus/http_labels.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace dbpg::telemetry::router_prometheus {

namespace {

constexpr std::array<std::string_view, 10> kMethods{"GET",   "PUT",    "POST",   "HEAD",    "PATCH",
                                                    "TRACE", "DELETE", "NOTIFY", "CONNECT", "OPTIONS"};

std::string Lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for negative char values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

}  // namespace

std::string SanitizeMethod(std::string_view method) {
  for (std::string_view m : kMethods) {
    // Mixed case is not folded: "GET" and "get" both give "get", while "Get" gives "unknown".
    if (method == m || method == Lower(m)) return Lower(m);
  }
  return "unknown";
}

std::string SanitizeCode(int status) {
  if (status == 0) return "200";
  if (status >= 100 && status <= 599) return std::to_string(status);
  return "unknown";
}

std::int64_t ApproximateRequestSize(const http::Request& req) {
  std::int64_t size = static_cast<std::int64_t>(req.target.size() + req.method.size() + req.protocol.size());
  for (const auto& [name, value] : req.headers) {
    // The host is counted once, on its own.
    if (Upper(name) == "HOST") continue;
    size += static_cast<std::int64_t>(name.size() + value.size());
  }
  size += static_cast<std::int64_t>(req.host.size());
  // A zero or negative length adds nothing, so the total cannot shrink.
  if (req.content_length > 0) size += req.content_length;
  return size;
}

}  // namespace dbpg::telemetry::router_prometheus
