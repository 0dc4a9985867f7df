#pragma once
// The module's HTTP server: listener, router with the global middleware chain
// and the route table.

#include <memory>

#include "http/server.hpp"

namespace dbpg::http_server {

struct Options {
  http::ServerSettings server;
  bool log_with_response = false;  // request logs carry the response body
};

std::shared_ptr<http::Server> NewServer(const Options& options);

}  // namespace dbpg::http_server
