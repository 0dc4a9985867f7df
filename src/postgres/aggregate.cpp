// Aggregate, CountAggregate and the list of aggregate functions: rules are
// turned into one statement by the query builder and run on a pool of their own.
#include <string>
#include <vector>

#include "postgres/pool_closer.hpp"
#include "postgres/query_int.hpp"
#include "postgres/query_rows.hpp"
#include "postgres/rows.hpp"
#include "postgres/use_case.hpp"
#include "postgres/values.hpp"
#include "query_builder/builder/aggregate.hpp"
#include "query_builder/common/req_rule.hpp"
#include "wire/service_error.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres {

namespace {

constexpr const char* kDialect = "postgres";

// Rule groups no statement can be built for are the caller's mistake (400);
// every other rendering failure stays an internal error.
core::Error RenderError(const core::Error& err, const std::vector<common::Rule>& rules) {
  // Two things count as the caller's mistake: an empty rule group, or a negative limit or offset
  // in any rule. A limit of -1 gives a 400, while a limit of 0 or an unset one does not.
  bool bad_request = err.Is(builder::ErrEmptyRuleGroup());
  for (const auto& rule : rules) {
    if ((rule.Limit && *rule.Limit < 0) || (rule.Offset && *rule.Offset < 0)) bad_request = true;
  }
  if (!bad_request) return err;
  // Keeps the rendering error as the cause beneath the 400.
  return server_errors::MakeError(server_errors::BadRequest("invalid rule group", err));
}

}  // namespace

// Renders the statement before connecting, so rules that cannot be rendered fail without a
// database connection.
asio::awaitable<core::Result<plugin_client::GetAggregateResponse>> useCase::Aggregate(
    const core::Context& ctx, const plugin_client::GetAggregateRequest& req) {
  const auto rules = common::ReqRuleGroupToRuleGroup(types::Items(req.RuleGroup));
  auto sql = builder::BuildAggregate(kDialect, rules).ToSQL();
  if (!sql)
    co_return core::Fail(RenderError(sql.error(), rules).Wrap("plugin_use_case useCase Aggregate ToSQL failed"));

  auto pool = co_await service_->Connect(ctx, types::Items(req.ConnectFields));
  if (!pool) co_return core::Fail(pool.error());
  // Declared after the pool, so it is destroyed before it, and on the error returns below as well.
  PoolCloser closer(*service_, *pool, ctx, "");

  auto rows = co_await QueryRows(**pool, ctx, std::move(*sql));
  if (!rows) co_return core::Fail(rows.error());
  plugin_client::GetAggregateResponse out;
  out.Rows = std::move(*rows);
  co_return out;
}

// Unlike Aggregate, this connects before it renders: when both the connection and the rules are
// bad, the caller gets the connection error.
asio::awaitable<core::Result<plugin_client::CountAggregateResponse>> useCase::CountAggregate(
    const core::Context& ctx, const plugin_client::CountAggregateRequest& req) {
  const auto rules = common::ReqRuleGroupToRuleGroup(types::Items(req.RuleGroup));
  // Only prepares the builder; a rendering failure shows up at ToSQL below.
  auto statement = builder::BuildAggregateCount(kDialect, rules);

  auto pool = co_await service_->Connect(ctx, types::Items(req.ConnectFields));
  if (!pool) co_return core::Fail(pool.error());
  PoolCloser closer(*service_, *pool, ctx, "");

  auto sql = statement.ToSQL();
  if (!sql) {
    co_return core::Fail(RenderError(sql.error(), rules).Wrap("plugin_use_case useCase CountAggregate ToSQL failed"));
  }
  // The count is read as a single integer, not as a list of rows.
  auto total = co_await QueryInt64(**pool, ctx, std::move(*sql));
  if (!total) co_return core::Fail(total.error());
  co_return plugin_client::CountAggregateResponse{*total};
}

// A fixed list that depends on neither the request nor a connection. Nothing ties it to the query
// builder, so a change to the supported functions must be repeated here.
std::vector<std::string> useCase::AggregateFuncsImplemented() {
  return {"SUM", "MIN", "MAX", "AVG", "FIRST", "LAST", "COUNT", "COUNT_DISTINCT", "DISTINCT", "MEDIAN"};
}

}  // namespace dbpg::postgres
