#include <gtest/gtest.h>

#include "di/route_table.hpp"

namespace dbpg::di {
namespace {

http::HandlerFunc Noop() {
  return [](http::Exchange&) -> boost::asio::awaitable<void> { co_return; };
}

TEST(CheckRoutes, PassesWhenEveryRouteOfTheTableIsRegistered) {
  http::Router router;
  for (const RouteSpec& r : RouteTable()) router.Handle(std::string(r.method), r.path, {Noop()});
  EXPECT_TRUE(CheckRoutes(router));
}

TEST(CheckRoutes, NamesEveryRouteWithoutAHandler) {
  http::Router router;
  for (const RouteSpec& r : RouteTable()) {
    if (r.path == "/swagger/*any" || r.path == "/api/v1/get-rows") continue;
    router.Handle(std::string(r.method), r.path, {Noop()});
  }
  auto checked = CheckRoutes(router);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().What(), "routes without a handler: POST /api/v1/get-rows, GET /swagger/*any");
}

}  // namespace
}  // namespace dbpg::di
