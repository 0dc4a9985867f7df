/*
 * Tests how a request is bound and validated and how errors become HTTP responses. Local record
 * types declare their field names and rules through JsonFields overloads, and the service uses
 * these to decode a JSON body or path parameters and then check the result. Failures come back as
 * wrapped errors that still carry a service error with details keyed by field path. The response
 * tests feed errors to a real exchange over a recording transport and compare status, body and log
 * lines with exact expected text, so a change in key order or escaping fails them.
 */
#include "rest_service/service.hpp"

#include <gtest/gtest.h>

#include "core/span.hpp"
#include "rest_service/exchange_fixture.hpp"
#include "rest_service/response_error.hpp"
#include "wire/plugin_client/get_columns.hpp"
#include "wire/server_errors/public_fields_error.hpp"

namespace dbpg::rest_service {
namespace {

// Expected body when no service error is found and there are no public fields to show; SourceError
// is then an empty object.
constexpr const char* kFallback =
    R"({"code":"internal server error","Title":"Internal server error","Message":"unhandled server error",)"
    R"("HttpCode":500,"SourceError":{},"Errors":null})";

struct Inner {
  std::string Id;
};
// The path parameter name also ends the validation key: the tests expect "nested.id", not
// "nested.Id".
constexpr auto JsonFields(std::type_identity<Inner>) {
  return std::tuple{wire::types::Declared("Id", &Inner::Id).Uri("id").Rules("required")};
}

struct Ruled {
  std::string User;
  std::string Pass;
  std::int64_t Count = 0;
  std::string Twice;
  std::string TwiceAgain;
  Inner Nested;
  Inner Base;
  std::vector<Inner> Items;  // lists are not entered
};
// Two members share the name "twice" on purpose, so that their failures collide on one key. The
// embedded Base is reported under the prefix "Inner", while Nested uses its own field name.
constexpr auto JsonFields(std::type_identity<Ruled>) {
  return std::tuple{wire::types::Field("user", &Ruled::User).Rules("username-custom"),
                    wire::types::Field("pass", &Ruled::Pass).Rules("password-custom"),
                    wire::types::Field("count", &Ruled::Count).Rules("gt=2"),
                    wire::types::Field("twice", &Ruled::Twice).Rules("required"),
                    wire::types::Field("twice", &Ruled::TwiceAgain).Rules("gt=3"),
                    wire::types::Field("nested", &Ruled::Nested),
                    wire::types::Embed("Inner", &Ruled::Base),
                    wire::types::Field("items", &Ruled::Items)};
}

// Call it only with a failed result, as it reads r.error(). An empty return can mean no service
// error, no details, or details that are empty.
wire::server_errors::ValidationErrors DetailsOf(const core::Result<void>& r) {
  const auto* se = wire::server_errors::AsServiceError(r.error());
  if (se == nullptr || !se->Errors) return {};
  return *se->Errors;
}

TEST(Validate, MapsFieldErrorsByNamespaceAndKeepsTheLaterOfTwo) {
  Service s;
  // The space breaks the user rule, "p@ss!" passes, and 2 is not greater than 2. The empty Twice
  // fails required, and "ab" has 2 characters where more than 3 are needed. Both inner ids are
  // empty, as is the one inside Items.
  Ruled rec{"bad name", "p@ss!", 2, "", "ab", {}, {}, {Inner{}}};
  auto r = s.Validate(core::Context{}, rec);
  ASSERT_FALSE(r);
  const auto* se = wire::server_errors::AsServiceError(r.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Type, "validation error");
  EXPECT_EQ(se->Title, "Validation request error");
  EXPECT_EQ(se->Message, "validation error");
  EXPECT_EQ(se->HttpCode, 400);
  EXPECT_FALSE(se->SourceError);
  using F = wire::server_errors::ValidationErrorField;
  // The comparison is exact, so it also proves that "pass" and the list element gave no entry. For
  // "twice" the gt failure of the later field has replaced the required failure of the earlier
  // one.
  const wire::server_errors::ValidationErrors want = {
      {"user", F{"user", "username-custom", ""}},
      {"count", F{"count", "gt", "2"}},
      {"twice", F{"twice", "gt", "3"}},
      {"nested.id", F{"nested.id", "required", ""}},
      {"Inner.id", F{"Inner.id", "required", ""}},
  };
  EXPECT_EQ(DetailsOf(r), want);

  // Sits just past the limits: 3 > 2 and four characters > 3.
  Ruled good{"a.b_1", "Pa$$#%@!9", 3, "x", "abcd", {"1"}, {"2"}, {}};
  EXPECT_TRUE(s.Validate(core::Context{}, good));
}

TEST(Validate, CustomRulesAndGreaterThan) {
  struct Case {
    std::string_view tag, param;
    Subject subject;
    bool want;
  };
  const Subject text{.kind = Subject::Kind::kText, .text = "йй"};  // two characters, four bytes
  // What gt compares depends on the kind: characters for text, the value for a number, the element
  // count for a list. Counting bytes would make "gt=2" true for the four-byte text. A list that is
  // present but empty still satisfies required; only an absent subject fails it here.
  const Case cases[] = {
      {"username-custom", "", {.kind = Subject::Kind::kText, .text = ""}, false},
      {"username-custom", "", {.kind = Subject::Kind::kText, .text = "a-b"}, false},
      {"username-custom", "", {.kind = Subject::Kind::kSigned, .i = 5}, false},
      {"password-custom", "", {.kind = Subject::Kind::kText, .text = "a.b"}, false},
      {"gt", "1", text, true},
      {"gt", "2", text, false},
      {"gt", "0", {.kind = Subject::Kind::kText, .text = ""}, false},
      {"gt", "-1", {.kind = Subject::Kind::kSigned, .i = 0}, true},
      {"gt", "0", {.kind = Subject::Kind::kList, .length = 1}, true},
      {"required", "", {.present = false}, false},
      {"required", "", {.kind = Subject::Kind::kList, .length = 0}, true},
  };
  for (const auto& c : cases) {
    auto got = CheckRule(c.tag, c.param, c.subject);
    ASSERT_TRUE(got) << c.tag;
    EXPECT_EQ(*got, c.want) << c.tag << "=" << c.param;
  }
  // A malformed parameter or an unknown tag yields an error, which is distinct from a rule that
  // ran and answered false.
  EXPECT_FALSE(CheckRule("gt", "x", text));
  EXPECT_FALSE(CheckRule("unknown", "", text));
}

TEST(Validate, NamespaceKeys) {
  EXPECT_EQ(NamespaceKey("items[0].name"), "items.0.name");
  EXPECT_EQ(NamespaceKey("a[1][2]"), "a.1.2");
  EXPECT_EQ(NamespaceKey("plain"), "plain");
}

TEST(Bind, WrapsEachStep) {
  Service s;
  // A number is the wrong shape for connect_fields, so binding stops at the decoding step and the
  // prefix names that step.
  testing::TestExchange t(R"({"connect_fields": 5})");
  wire::plugin_client::GetColumnsRequest req;
  auto r = s.Bind(t.ex, req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().What().starts_with("rest_service service Bind ShouldBindWith failed: "));

  // This body decodes, but the absent user stays empty and fails its rule, so the error comes from
  // the second step.
  testing::TestExchange bad_rules(R"({"twice":"x","count":3})");
  Ruled rec;
  r = s.Bind(bad_rules.ex, rec);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().What().starts_with("rest_service service Bind Validate failed: [validation error]"));
  ASSERT_NE(wire::server_errors::AsServiceError(r.error()), nullptr);
}

TEST(BindUri, FillsFieldsFromPathParameters) {
  Service s;
  testing::TestExchange t("");
  t.ex.SetRoute("/x/:id", {{"id", "7"}}, {});
  // All fields but Base.Id already meet their rules, so validation passes only if the path value
  // is filled in first.
  Ruled rec{"u", "p", 3, "x", "abcd", {"n"}, {}, {}};
  ASSERT_TRUE(s.BindUri(t.ex, rec));
  EXPECT_EQ(rec.Base.Id, "7");

  testing::TestExchange missing("");
  Ruled other{"u", "p", 3, "x", "abcd", {"n"}, {}, {}};
  auto r = s.BindUri(missing.ex, other);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().What().starts_with("rest_service service BindUri Validate failed"));
}

// Its written fields should appear under SourceError; the Text() string is in none of the expected
// bodies.
class TestPgError : public wire::server_errors::PublicFieldsError {
 public:
  std::string Text() const override { return "ERROR: boom (SQLSTATE 42P01)"; }
  void WriteFields(wire::types::JsonWriter& w) const override {
    w.BeginObject();
    w.Key("Code");
    w.String("42P01");
    w.Key("Message");
    w.String("boom");
    w.EndObject();
  }
};

TEST(ResponseError, RendersServiceErrors) {
  auto log = testing::LogCapture::Install();
  Service s;
  core::SpanContext span;
  // Setting the first and last bytes shows that the whole id is printed in order as hex: "ab", 28
  // zeros, "01".
  span.trace_id[0] = 0xab;
  span.trace_id[15] = 0x01;
  span.span_id[0] = 1;
  struct Case {
    core::Error err;
    int status;
    std::string body;
  };
  // Details that are present but empty must render as "errors":{}, whereas errors without details
  // omit the key.
  wire::server_errors::ServiceError empty_details =
      wire::server_errors::ValidationError("validation error", wire::server_errors::ValidationErrors{});
  // Wrapping does not hide a service error, and the added text stays out of the body. A public
  // fields error behaves differently: once wrapped, it gets the plain fallback and its fields are
  // not shown.
  const Case cases[] = {
      {wire::server_errors::MakeError(wire::server_errors::BadRequest("connect failed")).Wrap("outer"), 400,
       R"({"code":"bad request","httpCode":400,"title":"Bad request","message":"connect failed",)"
       R"("traceID":"ab000000000000000000000000000001"})"},
      {wire::server_errors::MakeError(wire::server_errors::BadRequest("m", core::Error::New("x<y"))), 400,
       R"({"code":"bad request","httpCode":400,"title":"Bad request","message":"m","error":"x\u003cy",)"
       R"("traceID":"ab000000000000000000000000000001"})"},
      {wire::server_errors::MakeError(empty_details), 400,
       R"({"code":"validation error","httpCode":400,"title":"Validation request error","message":"validation error",)"
       R"("errors":{},"traceID":"ab000000000000000000000000000001"})"},
      {wire::server_errors::MakeError(wire::server_errors::BadGateway("no registry")), 502,
       R"({"code":"bad gateway","httpCode":502,"title":"Bad gateway","message":"no registry",)"
       R"("traceID":"ab000000000000000000000000000001"})"},
      {core::Error::New("plain"), 500, kFallback},
      {wire::server_errors::MakePublicFieldsError(std::make_shared<TestPgError>()).Wrap("wrapped"), 500, kFallback},
      {wire::server_errors::MakePublicFieldsError(std::make_shared<TestPgError>()), 500,
       R"({"code":"internal server error","Title":"Internal server error","Message":"unhandled server error",)"
       R"("HttpCode":500,"SourceError":{"Code":"42P01","Message":"boom"},"Errors":null})"},
  };
  for (const auto& c : cases) {
    testing::TestExchange t("", core::WithSpan(core::Context{}, span));
    s.ResponseError(t.ex, c.err);
    EXPECT_EQ(t.ex.Status(), c.status);
    EXPECT_EQ(t.ex.Body(), c.body);
    EXPECT_EQ(t.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(t.ex.IsAborted());
  }
  const auto lines = log->Lines();
  // One log line per case; the count is exact because the capture is the logger's only output.
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_EQ(lines[0].first, observability::Level::Error);
  // Unlike the response body, the log line keeps the "outer" wrap text.
  EXPECT_EQ(lines[0].second, "rest-service ResponseError: outer: [bad request] - Bad request: connect failed");
}

TEST(ResponseError, TraceIdIsZerosWithoutSpan) {
  Service s;
  testing::TestExchange t("");
  s.ResponseError(t.ex, wire::server_errors::MakeError(wire::server_errors::BadRequest("m")));
  EXPECT_NE(t.ex.Body().find(R"("traceID":"00000000000000000000000000000000")"), std::string::npos);
}

TEST(RenderJSON, KeepsStatusAndRecordsTheErrorWhenEncodingFails) {
  testing::TestExchange t("");
  // NaN has no JSON form, so encoding fails: the body stays empty and the failure is found only in
  // the exchange's error list.
  RenderJSON(t.ex, 200, std::vector<double>{std::nan("")});
  EXPECT_EQ(t.ex.Status(), 200);
  EXPECT_EQ(t.ex.Body(), "");
  ASSERT_EQ(t.ex.Errors().size(), 1u);
  EXPECT_EQ(t.ex.Errors()[0].What(), "json: unsupported value: NaN");
}

}  // namespace
}  // namespace dbpg::rest_service
