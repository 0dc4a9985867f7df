#pragma once
// Redirect of a request whose path differs from a route by a trailing slash.

#include <string>
#include <string_view>

#include "http/exchange.hpp"

namespace dbpg::http {

// Percent-encodes what may not appear literally in a URL path.
std::string EscapePath(std::string_view path);

// 301 for GET, 307 (method and body kept) for any other method; the query is kept.
void RedirectTrailingSlash(Exchange& ex, std::string_view to_path);

}  // namespace dbpg::http
