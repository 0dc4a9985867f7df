#pragma once
// The transport that talks HTTP/1.1 over TCP, keeping idle connections per
// host for reuse. The request's context bounds every socket operation: when it
// ends the exchange stops and its connection is dropped.

#include <cstddef>
#include <string>

#include "remote/http_message.hpp"

namespace dbpg::remote {

struct TransportSettings {
  std::size_t max_idle_per_host = 100;
  std::string user_agent = "database-postgres";
};

RoundTripper NewHTTPTransport(TransportSettings settings = {});

}  // namespace dbpg::remote
