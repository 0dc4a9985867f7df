#pragma once
// A statement whose first value is one integer (counts).

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/pooling/pool.hpp"

namespace dbpg::postgres::driver::values {

boost::asio::awaitable<core::Result<std::int64_t>> QueryInt64(pooling::Pool& pool, const core::Context& ctx,
                                                              std::string sql,
                                                              session::Origin origin = session::Origin::kCaller);

}  // namespace dbpg::postgres::driver::values
