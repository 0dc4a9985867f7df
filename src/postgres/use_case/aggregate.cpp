// Aggregate, CountAggregate and the list of aggregate functions: rules are
// turned into one statement by the query builder and run on a pool of their own.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "postgres/driver/pooling/rows.hpp"
#include "postgres/driver/values/query_int.hpp"
#include "postgres/driver/values/query_rows.hpp"
#include "postgres/driver/values/values.hpp"
#include "postgres/use_case/parse_error.hpp"
#include "postgres/use_case/pool_closer.hpp"
#include "postgres/use_case/use_case.hpp"
#include "query_builder/builder/aggregate.hpp"
#include "query_builder/common/req_rule.hpp"
#include "wire/server_errors/service_error.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::use_case {

namespace {

constexpr const char* kDialect = "postgres";
constexpr std::array<std::string_view, 10> kAggregateFuncs = {
    "SUM", "MIN", "MAX", "AVG", "FIRST", "LAST", "COUNT", "COUNT_DISTINCT", "DISTINCT", "MEDIAN"};

// Rule groups no statement can be built for are the caller's mistake (400);
// every other rendering failure stays an internal error.
core::Error RenderError(const core::Error& err, const std::vector<query_builder::common::Rule>& rules) {
  bool bad_request = err.Is(query_builder::builder::ErrEmptyRuleGroup());
  for (const auto& rule : rules) {
    if ((rule.Limit && *rule.Limit < 0) || (rule.Offset && *rule.Offset < 0)) bad_request = true;
  }
  if (!bad_request) return err;
  return wire::server_errors::MakeError(wire::server_errors::BadRequest("invalid rule group", err));
}

// The statement only reads when every function it calls is one the builder
// knows; any other name the rules give (a function of the caller's choice,
// such as one that takes a session lock) makes it the caller's SQL, and its
// connection is reset when given back.
driver::session::Origin OriginOf(const std::vector<query_builder::common::Rule>& rules) {
  const auto& known = kAggregateFuncs;
  for (const auto& rule : rules) {
    for (const auto& column : rule.Column) {
      if (column.Fun.empty() || column.Fun == "GROUP") continue;
      if (std::find(known.begin(), known.end(), column.Fun) == known.end()) return driver::session::Origin::kCaller;
    }
  }
  return driver::session::Origin::kService;
}

}  // namespace

asio::awaitable<core::Result<wire::plugin_client::GetAggregateResponse>> useCase::Aggregate(
    const core::Context& ctx, const wire::plugin_client::GetAggregateRequest& req) {
  const auto rules = query_builder::common::ReqRuleGroupToRuleGroup(wire::types::Items(req.RuleGroup));
  auto sql = query_builder::builder::BuildAggregate(kDialect, rules).ToSQL();
  if (!sql)
    co_return core::Fail(RenderError(sql.error(), rules).Wrap("plugin_use_case useCase Aggregate ToSQL failed"));

  auto pool = co_await service_->Connect(ctx, wire::types::Items(req.ConnectFields));
  if (!pool) co_return core::Fail(pool.error());
  PoolCloser closer(*service_, *pool, ctx, "");

  auto rows = co_await driver::values::QueryRows(**pool, ctx, std::move(*sql), OriginOf(rules));
  if (!rows) co_return core::Fail(translateConnection(rows.error()));
  wire::plugin_client::GetAggregateResponse out;
  out.Rows = std::move(*rows);
  co_return out;
}

asio::awaitable<core::Result<wire::plugin_client::CountAggregateResponse>> useCase::CountAggregate(
    const core::Context& ctx, const wire::plugin_client::CountAggregateRequest& req) {
  const auto rules = query_builder::common::ReqRuleGroupToRuleGroup(wire::types::Items(req.RuleGroup));
  auto statement = query_builder::builder::BuildAggregateCount(kDialect, rules);

  auto pool = co_await service_->Connect(ctx, wire::types::Items(req.ConnectFields));
  if (!pool) co_return core::Fail(pool.error());
  PoolCloser closer(*service_, *pool, ctx, "");

  auto sql = statement.ToSQL();
  if (!sql) {
    co_return core::Fail(RenderError(sql.error(), rules).Wrap("plugin_use_case useCase CountAggregate ToSQL failed"));
  }
  auto total = co_await driver::values::QueryInt64(**pool, ctx, std::move(*sql), OriginOf(rules));
  if (!total) co_return core::Fail(translateConnection(total.error()));
  co_return wire::plugin_client::CountAggregateResponse{*total};
}

std::vector<std::string> useCase::AggregateFuncsImplemented() {
  return {kAggregateFuncs.begin(), kAggregateFuncs.end()};
}

}  // namespace dbpg::postgres::use_case
