#pragma once
// The start's check of the routes against the route table: a route whose
// handler was not wired would answer 404, and a route the API document does
// not describe (or describes with another method or body) would mislead every
// client generated from it. Either fails the start.

#include <span>
#include <string_view>

#include "core/error.hpp"
#include "http/router.hpp"
#include "http_server/routes.hpp"

namespace dbpg::di {

// Fails naming every route of `table` that the router lacks, every
// documented route that `doc` (the API document's JSON) lacks or describes
// with a body when it takes none (or the reverse), and every path of `doc`
// without a route.
core::Result<void> CheckRoutes(const http::Router& router, std::string_view doc,
                               std::span<const http_server::Route> table = http_server::Routes());

}  // namespace dbpg::di
