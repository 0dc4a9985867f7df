#pragma once
// Label values and sizes of the HTTP request metrics.

#include <cstdint>
#include <string>
#include <string_view>

#include "http/exchange.hpp"

namespace dbpg::telemetry::router_prometheus {

// Lower case for the standard methods written all upper or all lower case; "unknown" otherwise.
std::string SanitizeMethod(std::string_view method);
// "200" for 0, the code for 100-599, "unknown" otherwise.
std::string SanitizeCode(int status);
// URL text, method, protocol, every header name and value, host and the
// declared content length (when known).
std::int64_t ApproximateRequestSize(const http::Request& req);

}  // namespace dbpg::telemetry::router_prometheus
