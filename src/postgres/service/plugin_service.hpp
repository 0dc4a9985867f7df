#pragma once
// The connection service: the only component that knows how to reach
// PostgreSQL. Every operation opens its own pool and closes it; with a
// connection cache the pools share idle connections across operations.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/link/connect_workers.hpp"
#include "postgres/driver/pooling/pool.hpp"
#include "postgres/service/connect_params.hpp"
#include "postgres/service/fields.hpp"
#include "wire/types/enums.hpp"

namespace dbpg::postgres::service {

using PoolPtr = std::shared_ptr<postgres::driver::pooling::Pool>;

// How long Connect waits for a pool.
inline constexpr std::chrono::seconds kConnectWait{20};

class Interface {
 public:
  virtual ~Interface() = default;
  // Closes the pool; an absent pool is no error.
  virtual core::Result<void> CloseConnect(const PoolPtr& pool) = 0;
  // Opens and proves a pool, waiting at most kConnectWait.
  virtual boost::asio::awaitable<core::Result<PoolPtr>> Connect(const core::Context& ctx, const Fields& fields) = 0;
  // As Connect, for an operation that runs `connections` statements at once:
  // it is admitted to all of them together, or waits for all of them.
  virtual boost::asio::awaitable<core::Result<PoolPtr>> ConnectFor(const core::Context& ctx, const Fields& fields,
                                                                   std::size_t connections) = 0;
  // As Connect, on new connections only, never kept: proves that the fields
  // log in now, whatever connections opened earlier with them are cached.
  // They count against the fields' connection limit like any other.
  virtual boost::asio::awaitable<core::Result<PoolPtr>> ConnectFresh(const core::Context& ctx,
                                                                     const Fields& fields) = 0;
  virtual wire::types::ColumnType DetectBaseType(std::string_view type_name) = 0;
  virtual bool ExcludeType(std::string_view type_name) = 0;
  // Fails when the `ssl` field names no TLS mode.
  virtual core::Result<std::string> GetDSN(const Fields& connect_fields) = 0;
  virtual std::string PrepareSql(const Fields& query_fields) = 0;
  virtual std::string Subquery(std::string_view sql) = 0;
};

// Host names are looked up, logins run and statements whose caller has gone
// are cancelled on the threads of `workers`. `connect_wait` replaces the
// 20-second bound (tests shorten it). With a `cache`, idle connections are
// kept there for later operations. `settings` are the operator's for every
// connection: the CA file that verify-ca and verify-full check servers
// against, socket hosts, denied addresses, and what every statement's
// settings carry (read-only, the statement timeout).
std::shared_ptr<Interface> NewPluginService(postgres::driver::link::ConnectWorkers workers,
                                            std::chrono::steady_clock::duration connect_wait,
                                            std::shared_ptr<postgres::driver::pooling::ConnectionCache> cache,
                                            ConnectSettings settings);
// The same with the default settings. (An overload, not a default
// argument: g++ 12 destroys a default argument's temporary twice inside a
// co_await expression.)
std::shared_ptr<Interface> NewPluginService(
    postgres::driver::link::ConnectWorkers workers, std::chrono::steady_clock::duration connect_wait = kConnectWait,
    std::shared_ptr<postgres::driver::pooling::ConnectionCache> cache = nullptr);

}  // namespace dbpg::postgres::service
