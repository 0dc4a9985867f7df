/*
 * Tests the plain request and response routes of the plugin handler, and how it reacts to what the
 * use case can do. A fixture joins a handler to a use case that answers from preset fields; a test
 * sets those fields, calls one operation and compares status, headers and exact body text. A
 * capability the use case lacks gives 501. Service errors keep their own status and details, and
 * other errors end in one fixed fallback body.
 */
#include "api/plugin_api/plugin_handler.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "api/export_api/export_handler.hpp"
#include "api/test_use_case.hpp"
#include "rest_service/exchange_fixture.hpp"
#include "wire/server_errors/service_error.hpp"

namespace dbpg::api::plugin_api {
namespace {

using testing::TestExchange;

// The answer for errors that carry no service error. Its keys are partly capitalized ("Title",
// "HttpCode"), unlike the "title" and "httpCode" of service errors, so the two forms cannot be
// mixed up in a comparison.
constexpr const char* kFallback =
    R"({"code":"internal server error","Title":"Internal server error","Message":"unhandled server error",)"
    R"("HttpCode":500,"SourceError":{},"Errors":null})";
constexpr const char* kJson = "application/json; charset=utf-8";

// The use case type decides the capabilities: BaseUseCase has just the common interface,
// DatabaseUseCase adds the tabular and database ones.
template <class UseCase>
struct Fixture {
  std::shared_ptr<UseCase> use_case = std::make_shared<UseCase>();
  std::shared_ptr<Handler> handler = NewHandler(rest_service::NewRestService(), use_case);

  void Call(TestExchange& t, Operation op) {
    // Must outlive the run, since the lambda holds it by reference.
    auto fn = Func(handler, op);
    testing::Run([&]() { return fn(t.ex); });
  }
};

TEST(PluginHandler, MissingCapabilityAnswers501WithoutReadingTheBody) {
  Fixture<testing::BaseUseCase> f;
  const Operation ops[] = {
      &Handler::GetRows,        &Handler::DatasetList, &Handler::DatasetTable, &Handler::Aggregate,
      &Handler::CountAggregate, &Handler::GetDsn,      &Handler::TableList,    &Handler::AggregateFuncsImplemented};
  for (auto op : ops) {
    // The body is broken on purpose. Parsing it first would give a 500, so the 501 shows that the
    // capability is checked before the body.
    TestExchange t("{not json");
    f.Call(t, op);
    EXPECT_EQ(t.ex.Status(), 501);
    EXPECT_EQ(t.ex.Body(), "");
    EXPECT_EQ(t.ex.BodySize(), 0);
    EXPECT_TRUE(t.ex.IsAborted());
  }
  // Dataset routes stay 501 for a database source as well.
  Fixture<testing::DatabaseUseCase> db;
  TestExchange t("{not json");
  db.Call(t, &Handler::DatasetList);
  EXPECT_EQ(t.ex.Status(), 501);
}

TEST(PluginHandler, ExportRoutesAnswer501WithoutTheCapability) {
  // DatabaseUseCase does not implement ExporterInterface, so all four export routes must refuse.
  auto h = export_api::NewHandler(rest_service::NewRestService(), std::make_shared<testing::DatabaseUseCase>());
  const export_api::Operation ops[] = {&export_api::Handler::Export, &export_api::Handler::CreateArchive,
                                       &export_api::Handler::ExportToArchive, &export_api::Handler::DownloadArchive};
  for (auto op : ops) {
    TestExchange t("garbage");
    auto fn = export_api::Func(h, op);
    testing::Run([&]() { return fn(t.ex); });
    EXPECT_EQ(t.ex.Status(), 501);
    EXPECT_EQ(t.ex.BodySize(), 0);
  }
}

TEST(PluginHandler, BindFailureAnswersTheFallbackAndLogsIt) {
  auto log = testing::LogCapture::Install();
  Fixture<testing::BaseUseCase> f;
  // A number where a list is expected makes the binding fail, although the text is valid JSON.
  TestExchange t(R"({"connect_fields": 5})");
  f.Call(t, &Handler::GetColumns);
  EXPECT_EQ(t.ex.Status(), 500);
  EXPECT_EQ(t.ex.Body(), kFallback);
  EXPECT_EQ(t.Header("Content-Type"), kJson);
  const auto lines = log->Lines();
  // Exactly one line: the failure must not be logged twice on its way out.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, observability::Level::Error);
  EXPECT_TRUE(
      lines[0].second.starts_with("rest-service ResponseError: rest_service service Bind ShouldBindWith failed"))
      << lines[0].second;
}

TEST(PluginHandler, AnswersWithTheUseCaseResult) {
  Fixture<testing::DatabaseUseCase> f;
  f.use_case->info.PluginName = "x<y";
  f.use_case->columns = wire::plugin_client::GetColumnsResponse{
      std::vector<wire::types::ColumnInfo>{{"id", "id", "int4", wire::types::ColumnTypeNumber}}, std::nullopt};
  struct Case {
    Operation op;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {&Handler::GetColumns, R"({"connect_fields":[]})",
       R"({"columns":[{"Name":"id","Path":"id","Type":"int4","BaseType":1}],"progress_type":null})"},
      {&Handler::CountAggregate, "{}", R"({"total":12})"},
      {&Handler::GetDsn, "{}", R"({"DSN":"postgres://0"})"},
      {&Handler::TableList, R"({"limit":1})", R"({"rows":null,"total":0})"},
      {&Handler::AggregateFuncsImplemented, "", R"(["count","sum"])"},
  };
  for (const auto& c : cases) {
    TestExchange t(c.body);
    f.Call(t, c.op);
    EXPECT_EQ(t.ex.Status(), 200) << c.want;
    EXPECT_EQ(t.ex.Body(), c.want);
    EXPECT_EQ(t.Header("Content-Type"), kJson);
  }
  TestExchange info("", core::Context{}, "GET");
  f.Call(info, &Handler::Info);
  EXPECT_EQ(info.ex.Status(), 200);
  EXPECT_TRUE(info.ex.Body().starts_with(R"({"plugin_name":"x\u003cy","datasource_types":null,)"));
}

TEST(PluginHandler, RowsWithNonFiniteNumbersAreWrittenAsNull) {
  Fixture<testing::DatabaseUseCase> f;
  const double nan = std::nan("");
  // Keys are given as b, a and expected as a, b, so the test also fixes the key order of the
  // output. The NaN must become null without failing the response.
  wire::plugin_client::Row row{{"b", wire::plugin_client::RowValue::Int(1)},
                               {"a", wire::plugin_client::RowValue::Float(nan)}};
  f.use_case->rows = wire::plugin_client::GetRowsResponse{wire::plugin_client::DataType{{row}}, 1};
  f.use_case->aggregate = wire::plugin_client::GetAggregateResponse{std::vector<wire::plugin_client::Row>{row}};

  TestExchange rows(R"({"limit":10,"offset":5,"sort_order":2})");
  f.Call(rows, &Handler::GetRows);
  EXPECT_EQ(rows.ex.Status(), 200);
  EXPECT_EQ(rows.ex.Body(), R"({"rows":[{"a":null,"b":1}],"total":1})");
  ASSERT_TRUE(f.use_case->last_rows);
  EXPECT_EQ(f.use_case->last_rows->Offset, 5);
  // The number 2 in the request is the descending order.
  EXPECT_EQ(f.use_case->last_rows->SortOrder, wire::types::SortOrderDesc);

  TestExchange agg("{}");
  f.Call(agg, &Handler::Aggregate);
  EXPECT_EQ(agg.ex.Body(), R"({"rows":[{"a":null,"b":1}]})");
}

TEST(PluginHandler, CheckConnectionAnswersWithoutBodyOrTheServiceError) {
  Fixture<testing::BaseUseCase> f;
  TestExchange ok(R"({"connect_fields":[{"name":"host","value":"h"}]})");
  f.Call(ok, &Handler::CheckConnection);
  EXPECT_EQ(ok.ex.Status(), 200);
  // An empty success: no body was written, and the check below finds no content type either.
  EXPECT_EQ(ok.ex.BodySize(), -1);
  EXPECT_EQ(ok.Header("Content-Type"), "");
  ASSERT_TRUE(f.use_case->last_connect);
  EXPECT_EQ(wire::types::Items(f.use_case->last_connect->ConnectFields).at(0).Value, "h");

  // The service error lies under a Wrap and must still be found. Its status 400 and message are
  // used, its source becomes "error", and the text added by the Wrap stays out of the body.
  f.use_case->check_result = core::Fail(
      wire::server_errors::MakeError(wire::server_errors::BadRequest("connect failed", core::Error::New("password")))
          .Wrap("plugin_service connect failed"));
  TestExchange bad("{}");
  f.Call(bad, &Handler::CheckConnection);
  EXPECT_EQ(bad.ex.Status(), 400);
  EXPECT_EQ(bad.ex.Body(), R"({"code":"bad request","httpCode":400,"title":"Bad request","message":"connect failed",)"
                           R"("error":"password","traceID":"00000000000000000000000000000000"})");

  // A plain error without a service error inside. The client gets the fallback, and the text
  // "driver exploded" does not appear in it.
  f.use_case->check_result = core::Fail("driver exploded");
  TestExchange other("{}");
  f.Call(other, &Handler::CheckConnection);
  EXPECT_EQ(other.ex.Status(), 500);
  EXPECT_EQ(other.ex.Body(), kFallback);
}

TEST(PluginHandler, GetDsnAnswersTheServiceErrorOfItsFields) {
  Fixture<testing::DatabaseUseCase> f;
  namespace se = wire::server_errors;
  // The field errors are keyed by path, here the value of the first connect field. The body shows
  // the rule as "key" and its allowed values as "condition".
  f.use_case->dsn_result = core::Fail(
      se::MakeError(se::ValidationError("validation error",
                                        se::ValidationErrors{{"connect_fields.0.value", {"", "oneof", "a b"}}}))
          .Wrap("module_use_case useCase GetDsn GetDSN failed"));
  TestExchange bad("{}");
  f.Call(bad, &Handler::GetDsn);
  EXPECT_EQ(bad.ex.Status(), 400);
  EXPECT_EQ(
      bad.ex.Body(),
      R"({"code":"validation error","httpCode":400,"title":"Validation request error","message":"validation error",)"
      R"("errors":{"connect_fields.0.value":{"key":"oneof","condition":"a b"}},)"
      R"("traceID":"00000000000000000000000000000000"})");
}

}  // namespace
}  // namespace dbpg::api::plugin_api
