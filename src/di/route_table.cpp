/*
 * Holds the method and path pairs the service must serve and checks a router against them. The
 * check goes through the whole table before it fails, so one error names each absent pair. Routes
 * the router has beyond the table are not reported.
 */
#include "di/route_table.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace dbpg::di {

namespace {

// Paths are compared as plain text with what the router reports, so they must be spelt as
// registered, down to the parameter names: "/archive/:uid/download" would not match
// "/archive/:id/download".
constexpr RouteSpec kRoutes[] = {
    {"GET", "/api/health-check"},
    {"GET", "/api/v1/metrics"},
    {"GET", "/api/v1/info"},
    {"POST", "/api/v1/get-columns"},
    {"POST", "/api/v1/load-data"},
    {"POST", "/api/v1/dataset-list"},
    {"POST", "/api/v1/dataset-table"},
    {"POST", "/api/v1/get-rows"},
    {"POST", "/api/v1/get-dsn"},
    {"POST", "/api/v1/aggregate"},
    {"POST", "/api/v1/count-aggregate"},
    {"POST", "/api/v1/table-list"},
    {"GET", "/api/v1/aggregate-func-implemented"},
    {"POST", "/api/v1/export"},
    {"POST", "/api/v1/archive"},
    {"POST", "/api/v1/archive/:id/:page_name/export"},
    {"POST", "/api/v1/archive/:id/download"},
    {"POST", "/api/module/v1/check-connection"},
    {"GET", "/metrics_v2"},
    {"GET", "/swagger/*any"},
};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run.
std::span<const RouteSpec> RouteTable() { return kRoutes; }

core::Result<void> CheckRoutes(const http::Router& router) {
  const std::vector<http::RouteInfo> routes = router.Routes();
  std::string missing;
  for (const RouteSpec& want : kRoutes) {
    const bool found = std::ranges::any_of(
        routes, [&](const http::RouteInfo& r) { return r.method == want.method && r.path == want.path; });
    if (found) continue;
    if (!missing.empty()) missing += ", ";
    missing.append(want.method).append(" ").append(want.path);
  }
  if (missing.empty()) return {};
  return core::Fail("routes without a handler: " + missing);
}

}  // namespace dbpg::di
