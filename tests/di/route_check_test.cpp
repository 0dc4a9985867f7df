// The start's route check over the one route table: a wrong entry in the
// table (a path or method the document does not have, a body flag the
// document contradicts, a handler not wired) fails it, naming the route.
#include "di/route_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "swagger/doc.hpp"

namespace dbpg::di {
namespace {

using http_server::Route;

http::HandlerFunc Noop() {
  return [](http::Exchange&) -> boost::asio::awaitable<void> { co_return; };
}

std::string DocText() {
  auto doc = swagger::ReadDoc();
  EXPECT_TRUE(doc) << doc.error().What();
  return doc ? *doc : "{}";
}

// A router with a handler on every route of `table` but those `skip` names.
std::unique_ptr<http::Router> RouterOf(const std::vector<Route>& table, std::string_view skip = "") {
  auto router = std::make_unique<http::Router>();
  for (const Route& r : table) {
    if (r.path != skip) router->Handle(std::string(r.method), r.path, {Noop()});
  }
  return router;
}

std::vector<Route> Changed(std::string_view path, const std::function<void(Route&)>& change) {
  std::vector<Route> table(http_server::Routes().begin(), http_server::Routes().end());
  for (auto& r : table) {
    if (r.path == path) change(r);
  }
  return table;
}

TEST(CheckRoutes, TheTableTheRouterAndTheDocumentAgree) {
  const std::vector<Route> table(http_server::Routes().begin(), http_server::Routes().end());
  auto checked = CheckRoutes(*RouterOf(table), DocText());
  EXPECT_TRUE(checked) << checked.error().What();
}

TEST(CheckRoutes, AWrongRouteInTheTableFailsNamingIt) {
  struct Case {
    const char* what;
    std::vector<Route> table;
    std::string_view unwired;
    std::string want;
  };
  const Case cases[] = {
      {"misspelt path", Changed("/api/v1/get-rows", [](Route& r) { r.path = "/api/v1/get-row"; }), "",
       "routes missing from the API document: POST /api/v1/get-row; "
       "API document paths without a route: POST /api/v1/get-rows"},
      {"wrong method", Changed("/api/v1/info", [](Route& r) { r.method = "POST"; }), "",
       "routes missing from the API document: POST /api/v1/info; "
       "API document paths without a route: GET /api/v1/info"},
      {"body flag", Changed("/api/v1/get-dsn", [](Route& r) { r.reads_body = false; }), "",
       "routes whose request body the API document describes otherwise: POST /api/v1/get-dsn"},
      {"handler not wired", Changed("", [](Route&) {}), "/api/v1/aggregate",
       "routes without a handler: POST /api/v1/aggregate"},
      {"left out of the document", Changed("/metrics_v2", [](Route& r) { r.documented = true; }), "",
       "routes missing from the API document: GET /metrics_v2"},
  };
  for (const auto& c : cases) {
    auto checked = CheckRoutes(*RouterOf(c.table, c.unwired), DocText(), c.table);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().What(), c.want) << c.what;
  }
}

TEST(CheckRoutes, ADocumentWithoutPathsFails) {
  auto checked = CheckRoutes(http::Router{}, "{\"swagger\":\"2.0\"}");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().What(), "the API document has no paths");
}

}  // namespace
}  // namespace dbpg::di
