#include "postgres/pool.hpp"

#include <boost/asio/this_coro.hpp>

#include "postgres/conninfo.hpp"
#include "postgres/rows.hpp"
#include "postgres/server_error.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres {

std::shared_ptr<Pool> Pool::New(ConnectParams params, std::chrono::steady_clock::duration connect_wait) {
  return std::shared_ptr<Pool>(new Pool(std::move(params), connect_wait));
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
  // The DSN is checked first, so that its faults read the same as ever (password masked).
  if (auto ok = CheckConnString(params_.dsn); !ok) co_return core::Fail(ok.error());
  auto bound = ctx.WithTimeout(co_await asio::this_coro::executor, connect_wait_);
  auto conn = co_await Connection::Open(bound, params_);
  bound.Cancel();  // stops the timer
  if (!conn && !ctx.Done() && bound.Err() == core::DeadlineExceeded()) {
    co_return core::Fail("no connection within the connect wait");
  }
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
