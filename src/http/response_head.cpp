/*
 * Translates a handler's status and header list into values for Beast's response head. CopyHeaders
 * filters pair by pair: names that are not valid tokens and the two framing headers are skipped,
 * and the rest is inserted with line breaks blanked. An oversized value costs only its own header,
 * not the response.
 */
#include "http/response_head.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

#include <boost/beast/core/string.hpp>

#include "observability/system_logger.hpp"

namespace dbpg::http {

namespace beast = boost::beast;

namespace {

bool TokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ServerOwnedHeader(std::string_view name) {
  return beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding");
}

}  // namespace

unsigned WireStatus(int status) {
  if (status == 0) return 200;
  // A status line carries three digits, so 99 and 1000 both become 500.
  if (status < 100 || status > 999) return 500;
  return static_cast<unsigned>(status);
}

void CopyHeaders(const Headers& headers, beast::http::fields& out) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return TokenChar(static_cast<unsigned char>(c)); })) {
      continue;
    }
    if (ServerOwnedHeader(name)) continue;
    std::string v = value;
    std::ranges::replace(v, '\r', ' ');
    std::ranges::replace(v, '\n', ' ');
    try {
      // insert, unlike set, keeps earlier fields of the same name, so repeated Set-Cookie headers
      // stay separate.
      out.insert(name, v);
    } catch (const std::length_error&) {
      observability::Logger().Errorf("http: response header {} dropped: value too large", name);
    }
  }
}

bool NamesKeepAlive(const Headers& headers) {
  return std::ranges::any_of(headers, [](const auto& h) {
    return beast::iequals(h.first, "Connection") && beast::iequals(h.second, "keep-alive");
  });
}

}  // namespace dbpg::http
