#include "postgres/pool.hpp"

#include "core/blocking_pool.hpp"
#include "postgres/conninfo.hpp"
#include "postgres/rows.hpp"
#include "postgres/server_error.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres {

std::shared_ptr<Pool> Pool::New(std::string url, std::chrono::seconds connect_timeout) {
  return std::shared_ptr<Pool>(new Pool(std::move(url), connect_timeout));
}

Pool::~Pool() { (void)Close(); }

Pool::Lease& Pool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Reset();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

Pool::Lease::~Lease() { Reset(); }

void Pool::Lease::Reset() {
  if (conn_ && pool_) pool_->Release(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

void Pool::Release(std::unique_ptr<Connection> conn) {
  conn->Detach();
  if (!conn->Reusable()) {
    conn->Abandon();
    return;  // closed here
  }
  std::lock_guard lock(mu_);
  if (!closed_) idle_.push_back(std::move(conn));
}

core::Result<void> Pool::Close() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle.swap(idle_);
  }
  return {};  // closing libpq connections cannot fail
}

asio::awaitable<core::Result<Pool::Lease>> Pool::Acquire(const core::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (closed_) co_return core::Fail("connection pool is closed");
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      co_return Lease(shared_from_this(), std::move(conn));
    }
  }
  if (auto ok = CheckConnString(url_); !ok) co_return core::Fail(ok.error());
  // When ctx ends first, the connection that arrives later is closed by its destructor.
  auto open = [url = url_, timeout = connect_timeout_] { return Connection::Open(url, timeout); };
  auto conn = co_await core::BlockingPool::Instance().Run(ctx, std::move(open));
  if (!conn) co_return core::Fail(conn.error());
  co_return Lease(shared_from_this(), std::move(*conn));
}

asio::awaitable<core::Result<void>> Pool::Ping(const core::Context& ctx) {
  auto rows = co_await Query(ctx, "");
  if (!rows) co_return core::Fail(rows.error());
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<Rows>> Pool::Query(const core::Context& ctx, std::string sql, Params params) {
  auto lease = co_await Acquire(ctx);
  if (!lease) co_return core::Fail(lease.error());
  auto& conn = **lease;
  if (auto sent = co_await conn.Send(ctx, sql, params); !sent) co_return core::Fail(sent.error());
  auto first = co_await conn.NextResult(ctx);
  if (!first) co_return core::Fail(first.error());
  switch (PQresultStatus(first->get())) {
    case PGRES_SINGLE_TUPLE:
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
      co_return Rows(std::move(*lease), std::move(*first));
    case PGRES_FATAL_ERROR: {
      auto err = ErrorFromResult(first->get());
      if (auto drained = co_await conn.Drain(ctx); !drained) conn.Abandon();
      co_return core::Fail(err);
    }
    default:
      // COPY and the like cannot be read as rows; the connection is given up.
      conn.Abandon();
      co_return core::Fail(std::string("unsupported statement result: ") + PQresStatus(PQresultStatus(first->get())));
  }
}

}  // namespace dbpg::postgres
