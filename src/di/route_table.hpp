#pragma once
// The routes the service must serve. A route whose handler was not wired is
// left out by the router, so the start checks the router against this table
// and fails instead of answering 404 there.

#include <span>
#include <string_view>

#include "core/error.hpp"
#include "http/router.hpp"

namespace dbpg::di {

struct RouteSpec {
  std::string_view method;
  std::string_view path;
};

// In the order of registration.
std::span<const RouteSpec> RouteTable();

// Fails naming every route of the table that the router lacks.
core::Result<void> CheckRoutes(const http::Router& router);

}  // namespace dbpg::di
