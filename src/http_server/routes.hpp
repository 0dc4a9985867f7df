#pragma once
// Every route of the service, once, in the order of registration. The router
// is registered from this table, the start checks the router and the API
// document against it, and the README's route list follows it.

#include <span>
#include <string_view>

#include "http/router.hpp"
#include "http_server/http_server.hpp"

namespace dbpg::http_server {

struct Route {
  std::string_view method;
  std::string_view path;  // as the router writes it (":id" one segment, "*any" the rest)
  bool reads_body;        // the handler binds a request body
  bool documented;        // described in the API document (/swagger/doc.json)
  // The route's chain from the wired handlers, leading middleware first;
  // empty when its handler is not wired.
  http::HandlersChain (*chain)(const Deps& deps);
};

std::span<const Route> Routes();

// Registers each route of `routes` whose handler is wired.
void RegisterRoutes(http::Router& router, const Deps& deps, std::span<const Route> routes = Routes());

}  // namespace dbpg::http_server
