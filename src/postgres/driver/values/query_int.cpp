#include "postgres/driver/values/query_int.hpp"

#include <charconv>

#include "postgres/driver/pooling/rows.hpp"

namespace dbpg::postgres::driver::values {

boost::asio::awaitable<core::Result<std::int64_t>> QueryInt64(pooling::Pool& pool, const core::Context& ctx,
                                                              std::string sql, session::Origin origin) {
  auto rows = co_await pool.Query(ctx, std::move(sql), {}, origin);
  if (!rows) co_return core::Fail(rows.error());
  auto next = co_await rows->Next(ctx);
  if (!next) co_return core::Fail(next.error());
  auto value = *next ? rows->Value(0) : std::nullopt;
  std::int64_t out = 0;
  if (!value || std::from_chars(value->data(), value->data() + value->size(), out).ec != std::errc()) {
    co_return core::Fail("statement returned no integer");
  }
  // Read up to the statement's end: dropped earlier, a connection whose end
  // has not arrived yet is given up instead of going back to be reused.
  while (true) {
    auto more = co_await rows->Next(ctx);
    if (!more) co_return core::Fail(more.error());
    if (!*more) co_return out;
  }
}

}  // namespace dbpg::postgres::driver::values
