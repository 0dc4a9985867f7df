#pragma once
// How a handler's status and headers become a response head on the wire.

#include <string>
#include <utility>
#include <vector>

#include <boost/beast/http/fields.hpp>

namespace dbpg::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// 0 means "not set" (200); anything that cannot be a status line becomes 500.
unsigned WireStatus(int status);

// Handler headers go out as given, except those the server frames itself; line
// breaks in values become spaces so a value cannot start a new header.
void CopyHeaders(const Headers& headers, boost::beast::http::fields& out);

// Whether the handler named "Connection: keep-alive" itself.
bool NamesKeepAlive(const Headers& headers);

}  // namespace dbpg::http
