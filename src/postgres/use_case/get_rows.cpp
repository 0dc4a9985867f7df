/*
 * Reads one page of a statement's rows together with the statement's total row count. GetRows
 * connects, starts the page query and the count query as two tasks of one group, and waits for the
 * group. Each task writes its own part of a shared Page, which is read only after the wait has
 * succeeded. A failure of either query therefore fails the whole request, and no half-filled page
 * is returned.
 */
#include <boost/asio/this_coro.hpp>

#include "core/task_group.hpp"
#include "postgres/driver/pooling/rows.hpp"
#include "postgres/driver/values/query_int.hpp"
#include "postgres/driver/values/query_rows.hpp"
#include "postgres/driver/values/values.hpp"
#include "postgres/use_case/page_statement.hpp"
#include "postgres/use_case/parse_error.hpp"
#include "postgres/use_case/pool_closer.hpp"
#include "postgres/use_case/use_case.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::use_case {

namespace {

// Owned jointly by GetRows and both tasks. One task sets Rows and the other Total, so they never
// write the same member.
struct Page {
  wire::plugin_client::GetRowsResponse response;
};

}  // namespace

// Context, pool and texts are taken by value, so the coroutine's frame holds its own copies while
// it is suspended.
asio::awaitable<core::Result<std::vector<wire::plugin_client::Row>>> useCase::getRows(
    core::Context ctx, postgres::service::PoolPtr pool, std::string sql, std::string order_by,
    wire::types::SortOrder sort_order, std::int64_t limit, std::int64_t offset) {
  co_return co_await driver::values::QueryRows(
      *pool, ctx, PageStatement(service_->Subquery(sql), order_by, sort_order, limit, offset));
}

// Counts the whole statement: the page's limit and offset play no part, so the total can exceed
// the number of rows returned.
asio::awaitable<core::Result<std::int64_t>> useCase::getTotal(core::Context ctx, postgres::service::PoolPtr pool,
                                                              std::string sql) {
  co_return co_await driver::values::QueryInt64(*pool, ctx, "SELECT COUNT(*) FROM " + service_->Subquery(sql));
}

asio::awaitable<core::Result<wire::plugin_client::GetRowsResponse>> useCase::GetRows(
    const core::Context& ctx, const wire::plugin_client::GetRowsRequest& req) {
  // The page and the count run at once: both connections or none.
  auto pool = co_await service_->ConnectFor(ctx, wire::types::Items(req.ConnectFields), 2);
  if (!pool) co_return core::Fail(pool.error().Wrap("module_use_case useCase GetRows Connect failed"));
  // Declared before the group and so destroyed after it, which closes the pool only once the group
  // is gone.
  PoolCloser closer(*service_, *pool, ctx, "plugin_use_case useCase GetRows CloseConnect failed");
  std::string sql = service_->PrepareSql(wire::types::Items(req.QueryFields));

  // The tasks may outlive this frame only through what they own.
  auto page = std::make_shared<Page>();
  core::TaskGroup group(co_await asio::this_coro::executor, ctx);
  // The lambda captures nothing on purpose: a coroutine reaches captures through the closure
  // object, which may be gone when it resumes, while by-value parameters live in its own frame.
  auto rows_task = [](useCase* self, core::Context gctx, postgres::service::PoolPtr p, std::string s,
                      wire::plugin_client::GetRowsRequest r,
                      std::shared_ptr<Page> out) -> asio::awaitable<core::Result<void>> {
    auto rows = co_await self->getRows(gctx, p, s, r.OrderBy, r.SortOrder, r.Limit, r.Offset);
    if (!rows) co_return core::Fail(rows.error().Wrap("module_use_case useCase GetRows getRows failed"));
    out->response.Rows = std::move(*rows);
    co_return core::Result<void>{};
  };
  auto total_task = [](useCase* self, core::Context gctx, postgres::service::PoolPtr p, std::string s,
                       std::shared_ptr<Page> out) -> asio::awaitable<core::Result<void>> {
    auto total = co_await self->getTotal(gctx, p, s);
    if (!total) co_return core::Fail(total.error().Wrap("module_use_case useCase GetRows getTotal failed"));
    out->response.Total = *total;
    co_return core::Result<void>{};
  };
  group.Go(rows_task(this, group.Ctx(), *pool, sql, req, page));
  group.Go(total_task(this, group.Ctx(), *pool, sql, page));
  if (auto waited = co_await group.Wait(); !waited) {
    co_return core::Fail(translateConnection(waited.error()).Wrap("module_use_case useCase GetRows Wait failed"));
  }
  // A successful answer carries a list even when there are no rows: an absent one is replaced by
  // an empty one.
  if (!page->response.Rows) page->response.Rows.emplace();
  co_return std::move(page->response);
}

}  // namespace dbpg::postgres::use_case
