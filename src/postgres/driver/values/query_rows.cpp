#include "postgres/driver/values/query_rows.hpp"

#include "postgres/driver/pooling/rows.hpp"
#include "postgres/driver/values/values.hpp"

namespace dbpg::postgres::driver::values {

boost::asio::awaitable<core::Result<std::vector<wire::plugin_client::Row>>> QueryRows(pooling::Pool& pool,
                                                                                      const core::Context& ctx,
                                                                                      std::string sql,
                                                                                      session::Origin origin) {
  auto rows = co_await pool.Query(ctx, std::move(sql), {}, origin);
  if (!rows) co_return core::Fail(rows.error());
  std::vector<wire::plugin_client::Row> out;
  while (true) {
    auto next = co_await rows->Next(ctx);
    if (!next) co_return core::Fail(next.error());
    if (!*next) co_return out;
    auto row = RowMap(*rows);
    if (!row) co_return core::Fail(row.error());
    out.push_back(std::move(*row));
  }
}

}  // namespace dbpg::postgres::driver::values
