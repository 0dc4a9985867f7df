/*
 * Lists one page of a database's tables with their columns, together with the total number of
 * tables. The request's connection fields open a pool; a count runs first, then a second statement
 * returns the page as one flat row per column. CustomSchemeToTable turns those rows into tables,
 * which are copied into the response. A failure at any step ends the coroutine with an error, so a
 * partial page is never returned.
 */
#include "postgres/driver/pooling/rows.hpp"
#include "postgres/driver/values/query_int.hpp"
#include "postgres/use_case/parse_error.hpp"
#include "postgres/use_case/pool_closer.hpp"
#include "postgres/use_case/use_case.hpp"
#include "query_builder/sql_helpers/custom_scheme.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::use_case {

namespace {

// Uses the same schema filter as the page statement below. The two must change together, or Total
// would count other tables than the pages show.
constexpr const char* kCountTables =
    "\n\t\t\tSELECT count(*)\t"
    "\n\t\t\tFROM information_schema.\"tables\" "
    "\n\t\t\tWHERE table_schema NOT IN ('pg_catalog', 'information_schema');"
    "\n\t\t";

// LIMIT and OFFSET sit in the inner select, so they count tables and not column rows: a limit of 2
// returns every column of two tables. The inner ORDER BY fixes which tables a page holds; the
// outer one is needed as well, because a join keeps no order.
constexpr const char* kTableColumns =
    "\n\t\t\t\tSELECT f.table_schema, f.table_name, f.column_name, f.data_type"
    "\n\t\t\t\tFROM information_schema.columns f"
    "\n\t\t\t\t  JOIN ( SELECT table_schema, table_name \t"
    "\n\t\t\t\t\t\t FROM information_schema.\"tables\" "
    "\n\t\t\t\t\t\t WHERE table_schema NOT IN ('pg_catalog', 'information_schema')"
    "\n\t\t\t\t\t\t ORDER BY table_schema, table_name"
    "\n\t\t\t\t\t\t LIMIT $1 OFFSET $2"
    "\n\t\t\t\t\t   ) t ON t.table_schema = f.table_schema AND t.table_name = f.table_name"
    "\n\t\t\t\tORDER BY f.table_schema, f.table_name, f.column_name, f.data_type;"
    "\n\t\t\t";

// The position of each named result column; -1 when it is missing.
int ColumnIndex(const driver::pooling::Rows& rows, std::string_view name) {
  const auto& columns = rows.Columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

std::string Text(const driver::pooling::Rows& rows, int column) {
  // A missing column and a NULL value both come out as empty text, so callers cannot tell them
  // apart.
  if (column < 0) return {};
  auto v = rows.Value(column);
  return v ? std::string(*v) : std::string();
}

asio::awaitable<core::Result<std::vector<query_builder::sql_helpers::CustomSchemeTableList>>> TableColumns(
    driver::pooling::Pool& pool, const core::Context& ctx, std::int64_t limit, std::int64_t offset) {
  // The order matters: the first entry fills $1 (LIMIT), the second $2 (OFFSET).
  driver::session::Params params = {std::to_string(limit), std::to_string(offset)};
  auto rows = co_await pool.Query(ctx, kTableColumns, params, driver::session::Origin::kService);
  if (!rows) co_return core::Fail(rows.error());
  // Looked up once before the loop, since the positions are the same for every row.
  int schema = ColumnIndex(*rows, "table_schema"), table = ColumnIndex(*rows, "table_name"),
      column = ColumnIndex(*rows, "column_name"), type = ColumnIndex(*rows, "data_type");
  std::vector<query_builder::sql_helpers::CustomSchemeTableList> out;
  while (true) {
    auto next = co_await rows->Next(ctx);
    // Next has three outcomes: an error, which drops the rows gathered so far, false at the end,
    // and true for a row to read.
    if (!next) co_return core::Fail(next.error());
    if (!*next) co_return out;
    out.push_back({Text(*rows, schema), Text(*rows, table), Text(*rows, column), Text(*rows, type)});
  }
}

wire::plugin_client::TableListResponseTable ToResponse(const query_builder::common::Table& table) {
  std::vector<wire::plugin_client::TableListResponseTableColumn> columns;
  columns.reserve(table.Columns.size());
  for (const auto& c : table.Columns) columns.push_back({c.Name, c.Type});
  return {table.Name, table.Scheme, std::move(columns)};
}

}  // namespace

// A client that leaves ends the statements (a server that stops answering
// holds nothing past that); close failures are ignored.
asio::awaitable<core::Result<wire::plugin_client::TableListResponse>> useCase::TableList(
    const core::Context& ctx, const wire::plugin_client::TableListRequest& req) {
  auto pool = co_await service_->Connect(ctx, wire::types::Items(req.ConnectFields));
  if (!pool) co_return core::Fail(pool.error());
  // Stays in scope until the coroutine ends, so it covers every co_return below.
  PoolCloser closer(*service_, *pool, ctx, "");

  auto total = co_await driver::values::QueryInt64(**pool, ctx, kCountTables, driver::session::Origin::kService);
  if (!total) {
    co_return core::Fail(translateConnection(total.error()).Wrap("plugin_use_case useCase TableList Select failed"));
  }
  auto listing = co_await TableColumns(**pool, ctx, req.Limit, req.Offset);
  if (!listing) co_return core::Fail(translateConnection(listing.error()));

  wire::plugin_client::TableListResponse response;
  // Makes the list present before the loop, so that a page without tables answers with an empty
  // list and not with an absent one.
  response.Rows.emplace();
  for (const auto& table : query_builder::sql_helpers::CustomSchemeToTable(*listing))
    response.Rows->push_back(ToResponse(table));
  response.Total = *total;
  co_return response;
}

}  // namespace dbpg::postgres::use_case
