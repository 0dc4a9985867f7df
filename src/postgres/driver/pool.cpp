/*
 * Lends connections out as leases and runs statements on them. Acquire looks among the pool's own
 * idle connections, then in the cache under the pool's key, and opens a new one last. Query sends
 * on the leased connection and passes the lease on to the Rows it returns; when a lease ends,
 * Release keeps, hands on or drops the connection. The mutex guards the idle list, the closed flag
 * and the remembered executor, and is not held across a co_await or a call into the cache.
 */
#include "postgres/driver/pool.hpp"

#include <boost/asio/this_coro.hpp>

#include "postgres/driver/connection_cache.hpp"
#include "postgres/driver/conninfo.hpp"
#include "postgres/driver/rows.hpp"
#include "postgres/driver/server_error.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::driver {

std::shared_ptr<Pool> Pool::New(ConnectParams params, std::chrono::steady_clock::duration connect_wait,
                                std::shared_ptr<ConnectionCache> cache, Reuse reuse) {
  return std::shared_ptr<Pool>(new Pool(std::move(params), connect_wait, std::move(cache), reuse));
}

// The cache ends up in just one of cache_ and counter_: with kShare it lends and keeps
// connections, otherwise it only counts those opened. key_ is built from params_ and cache_, so
// both must be declared before it in the class.
Pool::Pool(ConnectParams params, std::chrono::steady_clock::duration connect_wait,
           std::shared_ptr<ConnectionCache> cache, Reuse reuse)
    : params_(std::move(params)),
      connect_wait_(connect_wait),
      cache_(reuse == Reuse::kShare ? std::move(cache) : nullptr),
      key_(cache_ ? ConnectionCache::KeyOf(params_.keywords) : std::string()),
      counter_(reuse == Reuse::kShare ? nullptr : std::move(cache)) {}

Pool::~Pool() { (void)Close(); }

Pool::Lease& Pool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // Gives back the connection held so far before taking over the other; without this it would be
    // destroyed without passing through Release.
    Reset();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    tracked_ = other.tracked_;
  }
  return *this;
}

Pool::Lease::~Lease() { Reset(); }

void Pool::Lease::Reset() {
  // pool_ is let go only after Release has returned, since this lease may be the last owner of the
  // pool. A moved-from lease holds neither pointer, so nothing is released twice.
  if (conn_ && pool_) pool_->Release(std::move(conn_), tracked_);
  conn_.reset();
  pool_.reset();
}

// A tracked connection implies that cache_ is set: the flag is true only for one that came from
// the cache or that Track accepted.
void Pool::Release(std::unique_ptr<Connection> conn, bool tracked) {
  conn->Detach();
  if (cache_ && conn->ResetUnsupported()) cache_->Refuse(key_);
  if (!conn->Reusable()) {
    conn->Abandon();
    // Destroyed before Untrack, so the cache does not stop counting a connection that still
    // exists.
    conn.reset();
    if (tracked) cache_->Untrack(key_);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      idle_.push_back({std::move(conn), tracked});
      return;
    }
  }
  // Reached when the pool was closed while the lease was out. The lock is free again here, as Hand
  // takes it itself.
  Hand({std::move(conn), tracked});
}

void Pool::Hand(Entry entry) {
  if (!entry.tracked) return;  // closed here
  asio::any_io_executor ex;
  {
    std::lock_guard lock(mu_);
    ex = executor_;
  }
  cache_->Give(key_, std::move(entry.conn), ex);
}

void Pool::Close() {
  std::vector<Entry> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // The list is emptied under the lock and handed on outside it. A second Close, such as the
    // destructor's, finds nothing left to hand on.
    idle.swap(idle_);
  }
  for (auto& e : idle) Hand(std::move(e));
}

asio::awaitable<core::Result<Pool::Lease>> Pool::Acquire(const core::Context& ctx, bool only_new) {
  auto ex = co_await asio::this_coro::executor;
  {
    std::lock_guard lock(mu_);
    if (closed_) co_return core::Fail("connection pool is closed");
    if (!executor_) executor_ = ex;
    if (!idle_.empty()) {
      // The connection returned last goes out first.
      auto e = std::move(idle_.back());
      idle_.pop_back();
      co_return Lease(shared_from_this(), std::move(e.conn), e.tracked);
    }
  }
  if (cache_ && !only_new) {
    if (auto conn = cache_->Take(key_)) {
      conn->ResetSession();
      co_return Lease(shared_from_this(), std::move(conn), true);
    }
  }
  co_return co_await Open(ctx);
}

asio::awaitable<core::Result<Pool::Lease>> Pool::Open(const core::Context& ctx) {
  // The DSN is checked first, so that its faults read the same as ever (password masked).
  if (auto ok = CheckConnString(params_.dsn); !ok) co_return core::Fail(ok.error());
  // When Track declines, the connection still serves this pool, but it is closed with the pool
  // instead of going to the cache.
  const bool tracked = cache_ && cache_->Track(key_);
  auto bound = ctx.WithTimeout(co_await asio::this_coro::executor, connect_wait_);
  auto conn = co_await Connection::Open(bound, params_);
  bound.Cancel();  // stops the timer
  if (!conn && tracked) cache_->Untrack(key_);
  // Tells the pool's own limit from the caller's: with a wait of 5 s and a context of 30 s,
  // silence ends here after 5 s, but a context that ends after 3 s reports its own error below.
  if (!conn && !ctx.Done() && bound.Err() == core::DeadlineExceeded()) {
    co_return core::Fail("no connection within the connect wait");
  }
  if (!conn) co_return core::Fail(conn.error());
  if (auto* counter = cache_ ? cache_.get() : counter_.get()) counter->CountOpened((*conn)->SslInUse());
  // Only tracked connections can reach the cache, so only they need to show whether they can be
  // reset.
  if (tracked) (*conn)->ProbeReset();
  co_return Lease(shared_from_this(), std::move(*conn), tracked);
}

bool Pool::TakeKept(const asio::any_io_executor& ex) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (!executor_) executor_ = ex;
    // The idle connection stays in the list; the next Acquire picks it up.
    if (!idle_.empty()) return true;
  }
  if (!cache_) return false;
  auto conn = cache_->Take(key_);
  if (!conn) return false;
  conn->ResetSession();
  // Goes through Release to land in the idle list, or back in the cache if the pool was closed in
  // the meantime.
  Release(std::move(conn), true);
  return true;
}

asio::awaitable<core::Result<void>> Pool::Ping(const core::Context& ctx) {
  // A kept connection logged in and passed its set-up when it was opened, and
  // it is still open: its reset goes out with the first statement instead of
  // costing a round trip of its own.
  if (TakeKept(co_await asio::this_coro::executor)) co_return core::Result<void>{};
  auto rows = co_await Query(ctx, "");
  if (!rows) co_return core::Fail(rows.error());
  co_return core::Result<void>{};
}

namespace {

// A kept connection that broke before its statement reached the server, or
// whose reset was refused ahead of the empty statement that proves a pool
// (nothing ran): the statement is sent once more on a new one.
bool SendAgain(const core::Error& err, const core::Context& ctx, bool retried, const Connection& conn,
               const std::string& sql) {
  // One repeat at most, and none once the caller has stopped waiting.
  if (retried || ctx.Done()) return false;
  return err.As<StaleConnection>() != nullptr || (sql.empty() && conn.ResetRefused());
}

}  // namespace

asio::awaitable<core::Result<Rows>> Pool::Query(const core::Context& ctx, std::string sql, Params params) {
  for (bool retried = false;; retried = true) {
    auto lease = co_await Acquire(ctx, retried);
    if (!lease) co_return core::Fail(lease.error());
    auto& conn = **lease;
    // sql and params are passed without being moved, because a second round may need them again.
    auto sent = co_await conn.Send(ctx, sql, params);
    core::Result<ResultPtr> first = core::Fail("statement not sent");
    if (!sent) {
      first = core::Fail(sent.error());
    } else {
      first = co_await conn.NextResult(ctx);
    }
    if (!first && cache_ && conn.ResetRefused()) cache_->Refuse(key_);
    // Continuing ends this round's lease, so Release has dealt with the old connection before
    // Acquire runs again.
    if (!first && SendAgain(first.error(), ctx, retried, conn, sql)) continue;
    if (!first) co_return core::Fail(first.error());
    co_return co_await Outcome(ctx, std::move(*lease), std::move(*first));
  }
}

asio::awaitable<core::Result<Rows>> Pool::Outcome(const core::Context& ctx, Lease lease, ResultPtr first) {
  auto& conn = *lease;
  switch (PQresultStatus(first.get())) {
    case PGRES_SINGLE_TUPLE:
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
      co_return Rows(std::move(lease), std::move(first));
    case PGRES_FATAL_ERROR: {
      auto err = ErrorFromResult(first.get());
      // The rest of the reply must be read before the connection can take another statement. If
      // that fails the connection is given up, yet the caller still gets the statement's own
      // error.
      if (auto drained = co_await conn.Drain(ctx); !drained) conn.Abandon();
      co_return core::Fail(err);
    }
    default:
      // COPY and the like cannot be read as rows; the connection is given up.
      conn.Abandon();
      co_return core::Fail(std::string("unsupported statement result: ") + PQresStatus(PQresultStatus(first.get())));
  }
}

}  // namespace dbpg::postgres::driver
