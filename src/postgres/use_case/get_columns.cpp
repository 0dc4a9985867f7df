/*
 * Finds out which columns a statement yields. GetColumns connects, runs the statement as a
 * subquery under a condition no row meets, and reads the column description of the empty result.
 * If that fails, it logs the failure and runs the statement as written, unless the failure is one
 * that would only recur. ColumnList then turns the description into the response.
 */
#include "observability/system_logger.hpp"
#include "postgres/driver/link/server_error.hpp"
#include "postgres/driver/pooling/rows.hpp"
#include "postgres/use_case/parse_error.hpp"
#include "postgres/use_case/pool_closer.hpp"
#include "postgres/use_case/use_case.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::use_case {

namespace {

// The statement wrapped so that the server plans it and sends no rows.
asio::awaitable<core::Result<driver::pooling::Rows>> getColumnsWithWrap(postgres::service::Interface& service,
                                                                        const core::Context& ctx,
                                                                        driver::pooling::Pool& pool,
                                                                        const std::string& sql) {
  co_return co_await pool.Query(ctx, "SELECT * FROM " + service.Subquery(sql) + " WHERE 1 = 0");
}

// The statement as written; only its column description is read.
asio::awaitable<core::Result<driver::pooling::Rows>> getColumns(const core::Context& ctx, driver::pooling::Pool& pool,
                                                                const std::string& sql) {
  auto rows = co_await pool.Query(ctx, sql);
  if (rows) co_return rows;
  // translateConnection runs first, because parseError would turn the server error into a
  // ServiceError that ends the chain. For the same reason the outer parseError leaves an error
  // already translated by the inner one as it is.
  co_return core::Fail(
      parseError(parseError(translateConnection(rows.error())).Wrap("module_use_case useCase getColumns Rows failed")));
}

// A failure the statement as written would meet again: one that met the
// connection, or the statement timeout (the wrap runs no rows, so what ran
// out of time was the planning).
bool Final(const core::Error& err) {
  if (postgres::driver::link::ConnectionLevel(postgres::driver::link::Classify(err))) return true;
  const auto* server = postgres::driver::link::AsServerError(err);
  // 57014 is PostgreSQL's query_canceled, the code a statement timeout is reported with.
  return server != nullptr && server->Code == "57014";
}

// Columns whose type the service excludes are skipped, and the column name fills the first two
// members of each entry.
wire::types::List<wire::types::ColumnInfo> ColumnList(postgres::service::Interface& service,
                                                      const driver::pooling::Rows& rows) {
  std::vector<wire::types::ColumnInfo> columns;
  for (const auto& c : rows.Columns()) {
    if (service.ExcludeType(c.type_name)) continue;
    columns.push_back({c.name, c.name, c.type_name, service.DetectBaseType(c.type_name)});
  }
  // With no column left the list is absent, not empty.
  if (columns.empty()) return std::nullopt;
  return columns;
}

}  // namespace

asio::awaitable<core::Result<wire::plugin_client::GetColumnsResponse>> useCase::GetColumns(
    const core::Context& ctx, const wire::plugin_client::GetColumnsRequest& req) {
  auto pool = co_await service_->Connect(ctx, wire::types::Items(req.ConnectFields));
  if (!pool) co_return core::Fail(pool.error().Wrap("module_use_case useCase GetColumns Connect failed"));
  // Declared before `rows` and so destroyed after it: the result is released before the pool is
  // closed, on every return below.
  PoolCloser closer(*service_, *pool, ctx, "plugin_use_case useCase GetColumns CloseConnect failed");
  std::string sql = service_->PrepareSql(wire::types::Items(req.QueryFields));

  auto rows = co_await getColumnsWithWrap(*service_, ctx, **pool, sql);
  if (!rows && Final(rows.error())) {
    co_return core::Fail(translateConnection(rows.error()).Wrap("module_use_case useCase GetColumns withWrap failed"));
  }
  // A statement that cannot stand inside a subquery, SHOW for example, fails the wrap and gets its
  // second chance here.
  if (!rows) {
    observability::Logger().ErrorfWithCtx(ctx, "plugin_use_case useCase GetColumns withWrap failed: {}",
                                          rows.error().What());
    rows = co_await getColumns(ctx, **pool, sql);
    if (!rows) co_return core::Fail(rows.error().Wrap("module_use_case useCase GetColumns getColumns failed"));
  }
  wire::plugin_client::GetColumnsResponse response;
  response.Columns = ColumnList(*service_, *rows);
  co_return response;
}

}  // namespace dbpg::postgres::use_case
