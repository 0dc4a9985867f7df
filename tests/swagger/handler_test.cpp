// The API browser route over a real server: the document, the page, its
// assets, and nothing else.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "http/router.hpp"
#include "http/test_support.hpp"
#include "swagger/embedded_file.hpp"
#include "swagger/handler.hpp"

namespace dbpg::swagger {
namespace {

using http::testing::Fetch;

std::string HeaderOf(const http::testing::Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

class ApiBrowser : public ::testing::Test {
 protected:
  static std::shared_ptr<http::Router> Router() {
    auto router = std::make_shared<http::Router>();
    auto handler = NewHandler();
    EXPECT_TRUE(handler) << handler.error().What();
    router->GET("/swagger/*any", std::move(*handler));
    return router;
  }
  http::testing::TestServer server_{Router()};
};

TEST_F(ApiBrowser, ServesTheDocumentThePageAndItsAssetsWithTheirContentTypes) {
  struct Case {
    const char* path;
    const char* content_type;
    const char* contains;
  };
  const Case cases[] = {
      {"/swagger/doc.json", "application/json; charset=utf-8", "\"swagger\":\"2.0\""},
      {"/swagger/index.html", "text/html; charset=utf-8", "swagger-initializer.js"},
      {"/swagger/swagger-initializer.js", "text/javascript; charset=utf-8", "url: \"doc.json\""},
      {"/swagger/swagger-ui-bundle.js", "text/javascript; charset=utf-8", "SwaggerUIBundle"},
      {"/swagger/swagger-ui.css", "text/css; charset=utf-8", ".swagger-ui"},
      {"/swagger/favicon-32x32.png", "image/png", "PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Fetch(server_.Port(), "GET", c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(HeaderOf(*r, "Content-Type"), c.content_type);
    EXPECT_EQ(HeaderOf(*r, "X-Content-Type-Options"), "nosniff");
    EXPECT_NE(r->body.find(c.contains), std::string::npos);
  }
}

TEST_F(ApiBrowser, AnswersEveryEmbeddedAssetWhole) {
  for (const EmbeddedFile& f : BrowserAssets()) {
    SCOPED_TRACE(f.name);
    auto r = Fetch(server_.Port(), "GET", "/swagger/" + std::string(f.name));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), f.data.size());
    EXPECT_TRUE(r->body == f.data);
  }
}

TEST_F(ApiBrowser, DocumentIsJsonWithoutEmptyHostOrBasePath) {
  auto r = Fetch(server_.Port(), "GET", "/swagger/doc.json");
  ASSERT_TRUE(r);
  auto doc = boost::json::parse(r->body).as_object();
  EXPECT_EQ(doc.at("schemes"), boost::json::array{});
  EXPECT_EQ(doc.at("info").at("title"), "");
  EXPECT_EQ(doc.at("info").at("version"), "");
  EXPECT_FALSE(doc.contains("host"));
  EXPECT_FALSE(doc.contains("basePath"));
}

TEST_F(ApiBrowser, UnknownNamesAndEscapesAnswer404) {
  for (const char* path : {"/swagger/nope.js", "/swagger/../swagger/doc.json", "/swagger/..%2Fdoc.json",
                           "/swagger/./index.html", "/swagger/%2e%2e/%2e%2e/etc/passwd", "/swagger/index.html/",
                           "/swagger/swagger-ui.js.map", "/swagger/package.json", "/swagger/doc.json.tpl"}) {
    SCOPED_TRACE(path);
    auto r = Fetch(server_.Port(), "GET", path);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status == 404 || r->status == 301) << r->status;
    if (r->status == 301) {
      // Only the router's trailing-slash redirect, back into the asset set.
      EXPECT_EQ(HeaderOf(*r, "Location"), std::string(path).substr(0, std::string(path).size() - 1));
    } else {
      EXPECT_EQ(r->body, "404 page not found");
    }
  }
}

TEST_F(ApiBrowser, FolderRedirectsToThePage) {
  auto r = Fetch(server_.Port(), "GET", "/swagger/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(HeaderOf(*r, "Location"), "index.html");
}

}  // namespace
}  // namespace dbpg::swagger
