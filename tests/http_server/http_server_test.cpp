/*
 * Checks the router that NewRouter assembles from a Deps: which routes exist, in what order, and
 * how the middlewares wrap them. Stub handlers answer with their own names, so a response body
 * shows which slot a path led to. The route table is read straight from the router, while the
 * other tests send real requests through a TestServer. Slots left empty matter as well: a default
 * Deps yields the health check alone.
 */
#include "http_server/http_server.hpp"

#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "config/module_version.hpp"
#include "http/test_support.hpp"

namespace dbpg::http_server {
namespace {

using http::Exchange;
using http::HandlerFunc;
using http::testing::Fetch;
using http::testing::TestServer;

// The name is captured by value, because the handler runs long after this call has returned.
HandlerFunc Named(std::string name) {
  return [name](Exchange& c) -> boost::asio::awaitable<void> {
    c.WriteString(name);
    co_return;
  };
}

// Every slot filled with a stub that answers with its own name.
Deps AllDeps() {
  Deps d;
  d.GetMetrics = Named("GetMetrics");
  auto& m = d.ModuleApiHandler;
  m.Info = Named("Info");
  m.GetColumns = Named("GetColumns");
  // Writes its name before it passes control on, so the body "LoadDataMiddleware,LoadData" proves
  // both that it ran first and that Next() reached the handler.
  m.LoadDataMiddleware = [](Exchange& c) -> boost::asio::awaitable<void> {
    c.WriteString("LoadDataMiddleware,");
    co_await c.Next();
  };
  m.LoadData = Named("LoadData");
  m.DatasetList = Named("DatasetList");
  m.DatasetTable = Named("DatasetTable");
  m.GetRows = Named("GetRows");
  m.GetDsn = Named("GetDsn");
  m.Aggregate = Named("Aggregate");
  m.CountAggregate = Named("CountAggregate");
  m.TableList = Named("TableList");
  m.AggregateFuncsImplemented = Named("AggregateFuncsImplemented");
  m.CheckConnection = Named("CheckConnection");
  auto& e = d.ExportApiHandler;
  e.Export = Named("Export");
  e.CreateArchive = Named("CreateArchive");
  e.ExportToArchive = Named("ExportToArchive");
  e.DownloadArchive = Named("DownloadArchive");
  d.MetricsExposition = Named("metrics_v2");
  d.ApiBrowser = Named("swagger");
  return d;
}

TEST(HttpServer, RegistersTheRouteTableInOrder) {
  auto router = NewRouter(AllDeps(), false);
  std::vector<std::string> got;
  for (const auto& r : router->Routes()) got.push_back(r.method + " " + r.path);
  const std::vector<std::string> want = {
      "GET /api/health-check",
      "GET /api/v1/metrics",
      "GET /api/v1/info",
      "POST /api/v1/get-columns",
      "POST /api/v1/load-data",
      "POST /api/v1/dataset-list",
      "POST /api/v1/dataset-table",
      "POST /api/v1/get-rows",
      "POST /api/v1/get-dsn",
      "POST /api/v1/aggregate",
      "POST /api/v1/count-aggregate",
      "POST /api/v1/table-list",
      "GET /api/v1/aggregate-func-implemented",
      "POST /api/v1/export",
      "POST /api/v1/archive",
      "POST /api/v1/archive/:id/:page_name/export",
      "POST /api/v1/archive/:id/download",
      "POST /api/module/v1/check-connection",
      "GET /metrics_v2",
      "GET /swagger/*any",
  };
  // Compares the whole list, so a missing, extra or moved route fails alike. A new route needs its
  // line at the matching place.
  EXPECT_EQ(got, want);
  // Without plugged handlers only the health check is live.
  EXPECT_EQ(NewRouter(Deps{}, false)->Routes().size(), 1u);
}

TEST(HttpServer, HealthCheckAnswersTheModuleVersion) {
  TestServer srv(NewRouter(Deps{}, false));
  for (const auto& [set, want] : std::vector<std::pair<std::string, std::string>>{{"", "1.0.0"}, {"2.3.4", "2.3.4"}}) {
    // Set while the server is already running and changed between requests, so the handler has to
    // look the version up for each request instead of keeping the one from when the router was
    // built.
    config::SetModuleVersion(set);
    auto res = Fetch(srv.Port(), "GET", "/api/health-check");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"version":")" + want + R"(","success":1})");
    EXPECT_EQ(res->Header("Content-Type"), "application/json; charset=utf-8");
  }
  // The module version is state of the whole process, so it is put back for whatever test runs
  // next.
  config::SetModuleVersion("");
}

TEST(HttpServer, RoutesOfTheTableAnswerThroughTheirGroups) {
  TestServer srv(NewRouter(AllDeps(), false));
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body_or_location;
  };
  // The check-connection route belongs to the /api/module/v1 group, so the same name under /api/v1
  // is a 404. A trailing slash is answered with a redirect: 301 for GET but 307 for POST, because
  // 307 obliges the client to repeat method and body, while after a 301 it may switch to GET.
  const Case cases[] = {
      {"POST", "/api/module/v1/check-connection", 200, "CheckConnection"},
      {"POST", "/api/v1/check-connection", 404, "404 page not found"},
      {"POST", "/api/v1/load-data", 200, "LoadDataMiddleware,LoadData"},
      {"POST", "/api/v1/archive/a1/page/export", 200, "ExportToArchive"},
      {"GET", "/swagger/index.html", 200, "swagger"},
      {"GET", "/api/v1/info/", 301, "/api/v1/info"},
      {"POST", "/api/v1/get-columns/", 307, "/api/v1/get-columns"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto res = Fetch(srv.Port(), c.method, c.target, "{}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Integer division gives the status class: 301 and 307 both yield 3, and for these the
    // expected text is the Location header instead of the body.
    if (c.status / 100 == 3) {
      EXPECT_EQ(res->Header("Location"), c.body_or_location);
    } else {
      EXPECT_EQ(res->body, c.body_or_location);
    }
  }
}

TEST(HttpServer, GlobalChainRunsSlotsInOrderWithRecoveryInnermost) {
  // Steps are added on a server thread and read on the test thread, so both sides take mu.
  struct Trace {
    std::mutex mu;
    std::vector<std::string> steps;
    void Add(std::string s) {
      std::lock_guard lock(mu);
      steps.push_back(std::move(s));
    }
  };
  auto trace = std::make_shared<Trace>();
  auto slot = [trace](std::string name) -> HandlerFunc {
    return [trace, name](Exchange& c) -> boost::asio::awaitable<void> {
      // The step is recorded after Next() returns, so the trace lists the slots from the inside
      // out, each with the status that the inner layers left behind.
      co_await c.Next();
      trace->Add(name + " " + std::to_string(c.Status()));
    };
  };
  Deps d;
  d.middlewares.tracing = slot("tracing");
  d.middlewares.request_size = slot("request_size");
  d.middlewares.request_duration = slot("request_duration");
  d.middlewares.response_size = slot("response_size");
  d.middlewares.request_count = slot("request_count");
  d.middlewares.request_logging = [slot](bool with_response) {
    return slot(with_response ? "logging+body" : "logging");
  };
  d.ModuleApiHandler.Info = [](Exchange&) -> boost::asio::awaitable<void> {
    throw std::runtime_error("handler bug");
    // Not reached, but it makes the lambda a coroutine. Without it the throw would come from a
    // plain function call and not from the awaited chain.
    co_return;
  };
  // The true reaches the request_logging factory as with_response, which is why the trace expects
  // "logging+body".
  TestServer srv(NewRouter(d, true));
  auto res = Fetch(srv.Port(), "GET", "/api/v1/info");
  ASSERT_TRUE(res);
  // Recovery turns the exception into this answer before control returns to the slots. Were it
  // placed outside them, the exception would pass through their co_await and no step would be
  // recorded.
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, R"({"Message":"internal server error"})");
  std::lock_guard lock(trace->mu);
  // Innermost finishes first.
  EXPECT_EQ(trace->steps, (std::vector<std::string>{"logging+body 500", "request_count 500", "response_size 500",
                                                    "request_duration 500", "request_size 500", "tracing 500"}));
}

}  // namespace
}  // namespace dbpg::http_server
