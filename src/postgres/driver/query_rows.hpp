#pragma once
// A statement's whole result, each row as a map from column to value.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/pool.hpp"
#include "wire/plugin_client/data_type.hpp"

namespace dbpg::postgres::driver {

boost::asio::awaitable<core::Result<std::vector<wire::plugin_client::Row>>> QueryRows(Pool& pool,
                                                                                      const core::Context& ctx,
                                                                                      std::string sql);

}  // namespace dbpg::postgres::driver
