// The API description cannot drift from the code: its paths are the route
// table's, and each record it defines has exactly the keys, in the same order,
// that the codec writes for that record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <boost/json/parse.hpp>

#include "api/export_api/export_handler.hpp"
#include "config/config.hpp"
#include "di/connection_reuse.hpp"
#include "di/route_check.hpp"
#include "di/server_deps.hpp"
#include "http_server/health_check/health_check.hpp"
#include "http_server/http_server.hpp"
#include "process_metrics/handler.hpp"
#include "rest_service/response_error.hpp"
#include "swagger/doc.hpp"
#include "wire/plugin_client/aggregate.hpp"
#include "wire/plugin_client/connect_request.hpp"
#include "wire/plugin_client/dataset.hpp"
#include "wire/plugin_client/get_columns.hpp"
#include "wire/plugin_client/get_rows.hpp"
#include "wire/plugin_client/info_response.hpp"
#include "wire/plugin_client/load_data.hpp"
#include "wire/plugin_client/table_list.hpp"
#include "wire/types/column_info.hpp"
#include "wire/types/datasource_type.hpp"
#include "wire/types/result_dataset_list.hpp"
#include "wire/types/rule.hpp"

namespace dbpg::di {
namespace {

// A failed read is recorded as a non-fatal failure carrying the reader's message, and an empty
// object is parsed in its place. Callers that then ask for "paths" or "definitions" get an
// exception from at(), so the test still fails, with the real cause already reported.
boost::json::object Doc() {
  auto doc = swagger::ReadDoc();
  EXPECT_TRUE(doc) << doc.error().What();
  return boost::json::parse(doc ? *doc : "{}").as_object();
}

// The wired router, the route table and the document name the same routes
// (the check the start makes).
TEST(ApiDocDrift, DocumentPathsAreExactlyTheRoutes) {
  config::Config cfg;
  cfg.SetDefaults();
  // The same cfg feeds both the dependencies and the connection cache, so the router is built from
  // one set of defaults. Only the router is made; no server is started on it.
  auto router = http_server::NewRouter(
      ServerDeps(cfg, postgres::driver::link::ConnectWorkers::New(), ConnectionReuse(cfg)), false);
  auto doc = swagger::ReadDoc();
  // Fatal, unlike the checks below, because *doc is dereferenced next.
  ASSERT_TRUE(doc) << doc.error().What();
  auto checked = CheckRoutes(*router, *doc);
  EXPECT_TRUE(checked) << checked.error().What();
  // Agreement alone would still hold if a route vanished from both sides at once. The fixed count
  // catches that, and has to be changed along with any route added or removed.
  EXPECT_EQ(router->Routes().size(), 20u);
}

TEST(ApiDocDrift, BodiesAreTheRequiredParameterQuery) {
  // Held in a local because the loop walks references into it; a temporary used inside the range
  // expression could be destroyed before the first pass.
  const auto doc = Doc();
  for (const auto& [path, item] : doc.at("paths").as_object()) {
    for (const auto& [method, op] : item.as_object()) {
      // at() throws on a missing key, so operations without parameters are passed over first.
      if (!op.as_object().contains("parameters")) continue;
      for (const auto& p : op.at("parameters").as_array()) {
        // Parameters placed elsewhere may have any name and may be optional.
        if (p.at("in") != "body") continue;
        EXPECT_EQ(p.at("name"), "query") << path;
        EXPECT_EQ(p.at("required"), true) << path;
      }
    }
  }
}

// With no argument the record is value-initialized, so a key that the codec leaves out for an
// empty value would be missing from the comparison. A failed encoding is reported here and gives
// "{}", whose empty key list then also differs from any definition that has properties.
template <class T>
std::string Written(const T& sample = T{}) {
  auto body = wire::types::Encode(sample);
  EXPECT_TRUE(body) << body.error().What();
  return body ? *body : "{}";
}

std::string WrittenResponseError() {
  // Source error and details present, so that the optional keys are written too.
  auto se =
      wire::server_errors::ValidationError("m", wire::server_errors::ValidationErrors{}, core::Error::New("source"));
  auto body = rest_service::ResponseErrorBody(se, std::string(32, '0'));
  EXPECT_TRUE(body);
  return body ? *body : "{}";
}

// The body written from a bare core error is what the ServiceError definition is held against.
std::string WrittenFallbackError() {
  auto body = rest_service::FallbackErrorBody(core::Error::New("cause"));
  EXPECT_TRUE(body);
  return body ? *body : "{}";
}

// What the code writes, by definition name.
std::map<std::string, std::string> Samples() {
  using namespace wire::plugin_client;
  // The names must match the document's definition names letter for letter. A name listed twice
  // would go unnoticed, as a map built from a list keeps one entry per key.
  return {
      {"export_api.ColumnsInfo", Written<api::export_api::ColumnsInfo>()},
      {"export_api.CreateArchiveResponse", Written<api::export_api::CreateArchiveResponse>()},
      {"health_check.ResponseBody", http_server::health_check::Encode({})},
      {"metrics_service.Desc", *process_metrics::Encode({})},
      {"plugin_client.ConnectRequest", Written<ConnectRequest>()},
      {"plugin_client.CountAggregateRequest", Written<CountAggregateRequest>()},
      {"plugin_client.CountAggregateResponse", Written<CountAggregateResponse>()},
      {"plugin_client.DataChunk", Written<DataChunk>()},
      {"plugin_client.DatasetListRequest", Written<DatasetListRequest>()},
      {"plugin_client.DatasetListResponse", Written<DatasetListResponse>()},
      {"plugin_client.DatasetTableRequest", Written<DatasetTableRequest>()},
      {"plugin_client.DatasetTableResponse", Written<DatasetTableResponse>()},
      {"plugin_client.GetAggregateRequest", Written<GetAggregateRequest>()},
      {"plugin_client.GetAggregateResponse", Written<GetAggregateResponse>()},
      {"plugin_client.GetColumnsRequest", Written<GetColumnsRequest>()},
      {"plugin_client.GetColumnsResponse", Written<GetColumnsResponse>()},
      {"plugin_client.GetDSNRequest", Written<GetDSNRequest>()},
      {"plugin_client.GetDSNResponse", Written<GetDSNResponse>()},
      {"plugin_client.GetRowsRequest", Written<GetRowsRequest>()},
      {"plugin_client.GetRowsResponse", Written<GetRowsResponse>()},
      {"plugin_client.InfoResponse", Written<InfoResponse>()},
      {"plugin_client.LoadDataRequest", Written<LoadDataRequest>()},
      {"plugin_client.TableColumn", Written<TableColumn>()},
      {"plugin_client.TableListRequest", Written<TableListRequest>()},
      {"plugin_client.TableListResponse", Written<TableListResponse>()},
      {"plugin_client.TableListResponseTable", Written<TableListResponseTable>()},
      {"plugin_client.TableListResponseTableColumn", Written<TableListResponseTableColumn>()},
      {"rest_service.ResponseError", WrittenResponseError()},
      {"server_errors.ServiceError", WrittenFallbackError()},
      {"server_errors.ValidationErrorField", Written<wire::server_errors::ValidationErrorField>()},
      {"types.AdditionalFieldInfo", Written<wire::types::AdditionalFieldInfo>()},
      {"types.ColumnInfo", Written<wire::types::ColumnInfo>()},
      {"types.DatasourceType", Written<wire::types::DatasourceType>()},
      {"types.FieldInfo", Written<wire::types::FieldInfo>()},
      {"types.FieldValidation", Written<wire::types::FieldValidation>()},
      {"types.FieldValue", Written<wire::types::FieldValue>()},
      {"types.LabelLanguage", Written<wire::types::LabelLanguage>()},
      {"types.ResultDatasetList", Written<wire::types::ResultDatasetList>()},
      {"types.Rule", Written<wire::types::Rule>()},
      {"types.RuleColumn", Written<wire::types::RuleColumn>()},
      {"types.RuleFilter", Written<wire::types::RuleFilter>()},
      {"types.RuleSort", Written<wire::types::RuleSort>()},
      {"types.StringFormatParameter", Written<wire::types::StringFormatParameter>()},
  };
}

// A parsed Boost.JSON object iterates in the order its keys stood in the text, so comparing two of
// these lists checks order as well as presence: {"b":1,"a":2} gives [b, a], which is not equal to
// [a, b].
std::vector<std::string> Keys(const boost::json::object& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o) out.emplace_back(k);
  return out;
}

// Checked both ways: the loop over definitions finds those without a sample or with other keys,
// and the last loop finds samples that no object definition matches.
TEST(ApiDocDrift, EveryRecordDefinitionHasTheKeysTheCodecWrites) {
  const auto samples = Samples();
  std::set<std::string> records;
  const auto doc = Doc();
  for (const auto& [name, def] : doc.at("definitions").as_object()) {
    if (def.at("type") != "object") continue;  // enumerations and the row list
    // Entered before the lookup and only for object definitions, so a sample whose definition
    // turns into an enumeration is reported at the end.
    records.emplace(name);
    // The key comparison prints just two lists; the trace adds which definition they belong to.
    SCOPED_TRACE(std::string(name));
    auto it = samples.find(std::string(name));
    if (it == samples.end()) {
      // Non-fatal, so one run lists every missing sample; the continue keeps the end iterator from
      // being dereferenced below.
      ADD_FAILURE() << "definition without a record in this test: " << name;
      continue;
    }
    // Only top-level keys are compared. The keys of a nested record are checked where that record
    // has a definition of its own.
    EXPECT_EQ(Keys(def.at("properties").as_object()), Keys(boost::json::parse(it->second).as_object()));
  }
  for (const auto& [name, body] : samples)
    EXPECT_TRUE(records.contains(name)) << "record missing from the document: " << name;
}

}  // namespace
}  // namespace dbpg::di
