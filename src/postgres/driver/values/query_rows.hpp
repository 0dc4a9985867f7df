#pragma once
// A statement's whole result, each row as a map from column to value.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/pooling/pool.hpp"
#include "wire/plugin_client/data_type.hpp"

namespace dbpg::postgres::driver::values {

boost::asio::awaitable<core::Result<std::vector<wire::plugin_client::Row>>> QueryRows(
    pooling::Pool& pool, const core::Context& ctx, std::string sql, session::Origin origin = session::Origin::kCaller);

}  // namespace dbpg::postgres::driver::values
