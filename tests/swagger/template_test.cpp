#include <gtest/gtest.h>

#include "swagger/doc.hpp"
#include "swagger/template.hpp"

namespace dbpg::swagger {
namespace {

TEST(FillTemplate, FillsEachPlaceholder) {
  const DocValues v{{"http", "https"}, "a \"quoted\" <text>", "Title", "1.2.3", "example.org:8080", "/base"};
  auto out = FillTemplate(
      "{{ marshal .Schemes }}|{{escape .Description}}|{{.Title}}|{{ .Version }}|{{.Host}}|{{.BasePath}}", v);
  ASSERT_TRUE(out) << out.error().What();
  EXPECT_EQ(*out, R"(["http","https"]|a \"quoted\" \u003ctext\u003e|Title|1.2.3|example.org:8080|/base)");
}

TEST(FillTemplate, EmptyValuesLeaveAnEmptyListAndEmptyTexts) {
  auto out = FillTemplate(R"({"schemes": {{ marshal .Schemes }}, "title": "{{.Title}}"})", DocValues{});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({"schemes": [], "title": ""})");
}

TEST(FillTemplate, RejectsUnknownOrUnclosedPlaceholders) {
  EXPECT_FALSE(FillTemplate("{{.Nope}}", DocValues{}));
  EXPECT_FALSE(FillTemplate("{{.Title", DocValues{}));
}

TEST(RenderDoc, KeepsAGivenHostAndBasePath) {
  const char* tpl = R"({"host": "{{.Host}}", "basePath": "{{.BasePath}}", "info": {"title": "{{.Title}}"}})";
  auto empty = RenderDoc(tpl, DocValues{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, R"({"info":{"title":""}})");
  DocValues v;
  v.Host = "h:1";
  v.BasePath = "/b";
  auto given = RenderDoc(tpl, v);
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, R"({"host":"h:1","basePath":"/b","info":{"title":""}})");
}

TEST(RenderDoc, FailsOnATemplateThatIsNotJson) {
  auto r = RenderDoc(R"({"title": {{.Title}}})", DocValues{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().What().find("swagger RenderDoc Parse failed"), std::string::npos);
}

}  // namespace
}  // namespace dbpg::swagger
