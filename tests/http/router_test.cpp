/*
 * Drives the router over real connections and compares matched routes, parameters, redirects and
 * the order of the handler chain with fixed expectations. The handlers answer with the route
 * pattern they were reached by, so a response body shows which entry won. Where the order of calls
 * matters, middlewares append to a shared, mutex-guarded record that the test reads after its
 * requests. The last test needs no server, since bad routes are refused while they are being
 * registered.
 */
#include "http/router.hpp"

#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "http/test_support.hpp"

namespace dbpg::http {
namespace {

using testing::Fetch;
using testing::TestServer;

// Answers with the matched route and its parameters.
HandlerFunc EchoRoute() {
  return [](Exchange& c) -> boost::asio::awaitable<void> {
    std::string out = "route=" + c.FullPath();
    // Covers the parameter names used by the routes in these tests; empty ones are left out. A
    // POST to /api/v1/archive/7/p1/export therefore gives the pattern followed by "id=7
    // page_name=p1".
    for (const char* name : {"id", "page_name", "any", "name"}) {
      if (!c.Param(name).empty()) out += " " + std::string(name) + "=" + std::string(c.Param(name));
    }
    c.WriteString(out);
    co_return;
  };
}

std::shared_ptr<Router> TableRouter() {
  auto r = std::make_shared<Router>();
  auto v1 = r->Group("/api/v1");
  v1.GET("/info", EchoRoute());
  v1.POST("/archive", EchoRoute());
  v1.POST("/archive/:id/:page_name/export", EchoRoute());
  v1.POST("/archive/:id/download", EchoRoute());
  // The catch-all value keeps its leading slash: /swagger/index.html gives any=/index.html, and
  // /swagger/ gives any=/.
  r->GET("/swagger/*any", EchoRoute());
  // Overlaps with the parameter route below; the literal segment wins for "static", and any other
  // name falls to the parameter.
  r->GET("/files/static", EchoRoute());
  r->GET("/files/:name", EchoRoute());
  return r;
}

struct Case {
  const char* method;
  const char* target;
  int status;
  const char* body;      // exact, when set
  const char* location;  // exact, when set
};

TEST(Router, MatchesRoutesRedirectsTrailingSlashesAndAnswers404) {
  TestServer srv(TableRouter());
  // A wrong trailing slash answers GET with 301 and POST with 307, because 307 obliges the client
  // to repeat the method and body. The query is carried over unchanged, and parameter values
  // arrive decoded, as in "a%20b" to "a b".
  const Case cases[] = {
      {"GET", "/api/v1/info", 200, "route=/api/v1/info", nullptr},
      {"POST", "/api/v1/archive", 200, "route=/api/v1/archive", nullptr},
      {"POST", "/api/v1/archive/7/p1/export", 200, "route=/api/v1/archive/:id/:page_name/export id=7 page_name=p1",
       nullptr},
      {"POST", "/api/v1/archive/a%20b/download", 200, "route=/api/v1/archive/:id/download id=a b", nullptr},
      {"GET", "/swagger/index.html", 200, "route=/swagger/*any any=/index.html", nullptr},
      {"GET", "/swagger/", 200, "route=/swagger/*any any=/", nullptr},
      {"GET", "/swagger/a/b.js?v=1", 200, "route=/swagger/*any any=/a/b.js", nullptr},
      {"GET", "/files/static", 200, "route=/files/static", nullptr},
      {"GET", "/files/other", 200, "route=/files/:name name=other", nullptr},
      // Another method on an existing path is simply not found.
      {"POST", "/api/v1/info", 404, "404 page not found", nullptr},
      {"GET", "/nope", 404, "404 page not found", nullptr},
      {"POST", "/api/v1/archive//download", 404, "404 page not found", nullptr},
      {"GET", "/api/v1/info/", 301, nullptr, "/api/v1/info"},
      {"GET", "/api/v1/info/?a=1&b=%3C", 301, nullptr, "/api/v1/info?a=1&b=%3C"},
      {"POST", "/api/v1/archive/", 307, "", "/api/v1/archive"},
      {"POST", "/api/v1/archive/9/download/", 307, "", "/api/v1/archive/9/download"},
      {"GET", "/swagger", 301, nullptr, "/swagger/"},
      // Redirects stay within the request's method.
      {"POST", "/api/v1/info/", 404, "404 page not found", nullptr},
      // Not a valid URL path: refused before routing.
      {"GET", "/api/v1/%zz", 400, "400 Bad Request", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto res = Fetch(srv.Port(), c.method, c.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // A null pointer skips the check, while an empty string demands an empty body, as the 307
    // cases do.
    if (c.body) {
      EXPECT_EQ(res->body, c.body);
    }
    if (c.location) {
      EXPECT_EQ(res->Header("Location"), c.location);
    }
    if (c.status == 404) {
      EXPECT_EQ(res->Header("Content-Type"), "text/plain");
    }
  }
}

TEST(Router, GetRedirectCarriesHtmlLink) {
  TestServer srv(TableRouter());
  auto res = Fetch(srv.Port(), "GET", "/api/v1/info/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res->body, "<a href=\"/api/v1/info\">Moved Permanently</a>.\n\n");
}

TEST(Router, GlobalChainRunsForUnmatchedPathsWithEmptyRouteAnd404) {
  struct Seen {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  auto seen = std::make_shared<Seen>();
  auto r = std::make_shared<Router>();
  r->Use([seen](Exchange& c) -> boost::asio::awaitable<void> {
    // Read before the rest of the chain runs: for an unmatched path the 404 is already set at this
    // point.
    const int before = c.Status();
    co_await c.Next();
    std::lock_guard lock(seen->mu);
    seen->lines.push_back("[" + c.FullPath() + "] " + std::to_string(before) + " " + std::to_string(c.Status()) + " " +
                          std::to_string(c.BodySize()));
  });
  r->GET("/x", EchoRoute());
  TestServer srv(r);
  EXPECT_EQ(Fetch(srv.Port(), "GET", "/x")->status, 200);
  EXPECT_EQ(Fetch(srv.Port(), "GET", "/y")->status, 404);
  // Redirects are answered by the router itself, without the chain.
  EXPECT_EQ(Fetch(srv.Port(), "GET", "/x/")->status, 301);
  std::lock_guard lock(seen->mu);
  // "route=/x" is 8 bytes long. For /y the chain itself wrote no body, hence -1 and an empty
  // route. The redirected request left no line.
  EXPECT_EQ(seen->lines, (std::vector<std::string>{"[/x] 200 200 8", "[] 404 404 -1"}));
}

TEST(Router, ChainRunsInOrderAndAbortStopsIt) {
  struct Trace {
    std::mutex mu;
    std::string text;
    void Add(const std::string& s) {
      std::lock_guard lock(mu);
      text += s;
    }
  };
  auto trace = std::make_shared<Trace>();
  // Makes a middleware that records its name on the way in and again on the way out, so that
  // nesting can be read from the text.
  auto step = [trace](std::string name) -> HandlerFunc {
    return [trace, name](Exchange& c) -> boost::asio::awaitable<void> {
      trace->Add(name + ">");
      co_await c.Next();
      trace->Add("<" + name);
    };
  };
  auto r = std::make_shared<Router>();
  r->Use(step("global"));
  // The group's own handlers run after the global ones and before those of the route.
  auto g = r->Group("/g", {step("group")});
  g.GET("/ok", step("h1"), EchoRoute());
  g.GET(
      "/deny",
      [](Exchange& c) -> boost::asio::awaitable<void> {
        // Abort keeps the handlers after this one from running, but those already entered still
        // resume after their Next and leave their closing mark.
        c.AbortWithStatus(403);
        co_return;
      },
      step("never"));
  TestServer srv(r);

  auto ok = Fetch(srv.Port(), "GET", "/g/ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "route=/g/ok");
  auto deny = Fetch(srv.Port(), "GET", "/g/deny");
  ASSERT_TRUE(deny);
  EXPECT_EQ(deny->status, 403);
  EXPECT_EQ(deny->body, "");
  std::lock_guard lock(trace->mu);
  // The records of both requests, joined. The first runs through h1 and back out. The second is
  // global>group><group<global, with no trace of the step behind the abort.
  EXPECT_EQ(trace->text, "global>group>h1><h1<group<globalglobal>group><group<global");
}

TEST(Router, RejectsMalformedAndConflictingRoutes) {
  Router r;
  r.GET("/a/:id", EchoRoute());
  // The same method and pattern cannot be registered twice.
  EXPECT_THROW(r.GET("/a/:id", EchoRoute()), std::logic_error);
  // One position in the path cannot have two parameter names, even if the routes differ further
  // on.
  EXPECT_THROW(r.GET("/a/:other/x", EchoRoute()), std::logic_error);
  // A catch-all takes the rest of the path, so nothing may follow it.
  EXPECT_THROW(r.GET("/s/*any/more", EchoRoute()), std::logic_error);
  EXPECT_THROW(r.GET("no-slash", EchoRoute()), std::logic_error);
  EXPECT_NO_THROW(r.POST("/a/:id", EchoRoute()));  // other method, other tree
  // The first GET and the POST remain; a refused route leaves no entry behind.
  EXPECT_EQ(r.Routes().size(), 2u);
}

}  // namespace
}  // namespace dbpg::http
