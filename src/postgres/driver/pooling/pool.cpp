#include "postgres/driver/pooling/pool.hpp"

#include <optional>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "postgres/driver/link/conninfo.hpp"
#include "postgres/driver/link/server_error.hpp"
#include "postgres/driver/pooling/connection_cache.hpp"
#include "postgres/driver/pooling/rows.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::driver::pooling {

namespace {

// The server a connection goes to, as the keywords name it.
std::string ServerOf(const link::ConnectParams::Keywords& keywords) {
  std::string host, hostaddr, port;
  for (const auto& [k, v] : keywords) {
    if (k == "host") host = v;
    if (k == "hostaddr") hostaddr = v;
    if (k == "port") port = v;
  }
  return host + "/" + hostaddr + ":" + port;
}

}  // namespace

// How often a pool waiting for one more connection looks at its own.
constexpr std::chrono::milliseconds kRecheck{50};

std::shared_ptr<Pool> Pool::New(link::ConnectParams params, std::chrono::steady_clock::duration connect_wait,
                                std::shared_ptr<ConnectionCache> cache, Reuse reuse) {
  return std::shared_ptr<Pool>(new Pool(std::move(params), connect_wait, std::move(cache), reuse));
}

Pool::Pool(link::ConnectParams params, std::chrono::steady_clock::duration connect_wait,
           std::shared_ptr<ConnectionCache> cache, Reuse reuse)
    : params_(std::move(params)),
      connect_wait_(connect_wait),
      cache_(std::move(cache)),
      key_(cache_ ? ConnectionCache::KeyOf(params_.keywords) : std::string()),
      fresh_(reuse == Reuse::kFresh),
      server_(ServerOf(params_.keywords)) {}

Pool::~Pool() { (void)Close(); }

Pool::Lease& Pool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Reset();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    tracked_ = other.tracked_;
  }
  return *this;
}

Pool::Lease::~Lease() { Reset(); }

void Pool::Lease::Reset() {
  if (conn_ && pool_) pool_->Release(std::move(conn_), tracked_);
  conn_.reset();
  pool_.reset();
}

void Pool::Release(std::unique_ptr<session::Connection> conn, bool tracked) {
  if (cache_ && conn->ResetRefused()) cache_->Refuse(key_);
  // Reset before the operation's next statement too: what this one left in
  // its session (a temp table, a lock) must not depend on which connection
  // the next statement happens to get.
  if (!conn->Reusable() || !conn->BeginReset()) {
    conn->Abandon();
    conn.reset();
    if (tracked) SlotFreed();
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      idle_.push_back({std::move(conn), tracked, true});
      return;
    }
  }
  Hand({std::move(conn), tracked});
}

bool Pool::Serves(Entry& entry) {
  // One just admitted was looked at then; one given back since has its reset under way.
  if (!entry.returned || entry.conn->Alive()) return true;
  if (cache_ && entry.conn->ResetRefused()) cache_->Refuse(key_);
  entry.conn.reset();
  if (entry.tracked) SlotFreed();
  return false;
}

void Pool::Hand(Entry entry) {
  if (!entry.tracked) return;  // closed here
  if (fresh_) {
    entry.conn.reset();
    cache_->Untrack(key_);
    return;
  }
  asio::any_io_executor ex;
  {
    std::lock_guard lock(mu_);
    ex = executor_;
  }
  GiveBack(std::move(entry.conn), ex);
}

// The session is reset as the connection goes back, so that nothing of this
// request outlives it; one that cannot be reset is closed.
void Pool::GiveBack(std::unique_ptr<session::Connection> conn, const asio::any_io_executor& ex) {
  if (!conn->BeginReset()) {
    conn.reset();
    cache_->Untrack(key_);
    return;
  }
  cache_->Give(key_, std::move(conn), ex);
}

void Pool::Close() {
  std::vector<Entry> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle.swap(idle_);
  }
  for (auto& e : idle) Hand(std::move(e));
  ReturnSlots();
}

void Pool::SlotFreed() {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      ++slots_;
      return;
    }
  }
  cache_->Untrack(key_);
}

void Pool::ReturnSlots() {
  std::size_t slots = 0;
  {
    std::lock_guard lock(mu_);
    slots = std::exchange(slots_, 0);
  }
  if (cache_ && slots > 0) cache_->ReleaseSlots(key_, slots);
}

asio::awaitable<core::Result<Pool::Lease>> Pool::Acquire(const core::Context& ctx, bool only_new) {
  auto ex = co_await asio::this_coro::executor;
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    std::optional<Entry> idle;
    {
      std::lock_guard lock(mu_);
      if (closed_) co_return core::Fail("connection pool is closed");
      if (!executor_) executor_ = ex;
      // A replacement for a kept connection found dead is always new: the
      // pool's other kept ones may have died with it.
      if (!idle_.empty() && !prove_ && !only_new) {
        idle = std::move(idle_.back());
        idle_.pop_back();
      } else if (!cache_ || slots_ > 0) {
        if (cache_) --slots_;
        break;
      }
    }
    if (idle) {
      // A dead one is replaced before anything of the statement is written to it.
      if (Serves(*idle)) co_return Lease(shared_from_this(), std::move(idle->conn), idle->tracked);
      continue;
    }
    // One more than the pool was admitted to: in line again, in short turns
    // so that one of its own connections coming back serves as well (a
    // limit below what the operation runs at once).
    if (auto admitted = co_await Admit(ctx, 1, only_new || fresh_, kRecheck); !admitted) {
      if (!admitted.error().As<ConnectionLimitReached>() || ctx.Done()) co_return core::Fail(admitted.error());
      if (std::chrono::steady_clock::now() - start >= connect_wait_) co_return core::Fail(admitted.error());
    }
  }
  co_return co_await Open(ctx);
}

asio::awaitable<core::Result<void>> Pool::Admit(const core::Context& ctx, std::size_t need, bool fresh_only,
                                                std::chrono::steady_clock::duration wait) {
  auto ex = co_await asio::this_coro::executor;
  {
    // Whatever this pool gives back later runs the cache's idle timer here,
    // also when it never runs a statement.
    std::lock_guard lock(mu_);
    if (!executor_) executor_ = ex;
  }
  auto bound = ctx.WithTimeout(ex, std::min(wait, connect_wait_));
  auto grant = co_await cache_->Admit(bound, key_, server_, need, fresh_only);
  bound.Cancel();  // stops the timer
  if (!grant) co_return core::Fail(grant.error());
  std::size_t slots = grant->slots;
  std::vector<Entry> kept;
  for (auto& conn : grant->kept) {
    // A kept connection that died while idle leaves its place to a new one.
    if (!conn->Alive()) {
      if (conn->ResetRefused()) cache_->Refuse(key_);
      conn.reset();
      ++slots;
      continue;
    }
    kept.push_back({std::move(conn), true});
  }
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      for (auto& e : kept) idle_.push_back(std::move(e));
      slots_ += slots;
      prove_ = prove_ || grant->prove;
      co_return core::Result<void>{};
    }
  }
  for (auto& e : kept) Hand(std::move(e));
  cache_->ReleaseSlots(key_, slots);
  co_return core::Fail("connection pool is closed");
}

asio::awaitable<core::Result<Pool::Lease>> Pool::Open(const core::Context& ctx) {
  const bool tracked = cache_ != nullptr;
  auto conn = co_await Login(ctx);
  if (!conn) {
    if (tracked) SlotFreed();
    co_return core::Fail(conn.error());
  }
  if (cache_) cache_->CountOpened((*conn)->SslInUse());
  co_return Lease(shared_from_this(), std::move(*conn), tracked);
}

namespace {

// Refusals for lack of slots at the server are tried again, this many times at most.
constexpr int kSlotRetries = 3;

asio::awaitable<void> Pause(const core::Context& ctx, std::chrono::steady_clock::duration d) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  (void)co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || ctx.Wait());
}

// Every failure to open a connection met the connection, whatever its cause.
core::Error AsConnectionFailure(const core::Error& err) {
  if (err.As<link::ConnectionFailure>() != nullptr) return err;
  return core::Error::Of(link::ConnectionFailure{link::Failure::kUnavailable, "", err.What()});
}

}  // namespace

asio::awaitable<core::Result<std::unique_ptr<session::Connection>>> Pool::Login(const core::Context& ctx) {
  // The DSN is checked first, so that its faults read the same as ever (password masked).
  if (auto ok = link::CheckConnString(params_.dsn); !ok) co_return core::Fail(AsConnectionFailure(ok.error()));
  auto bound = ctx.WithTimeout(co_await asio::this_coro::executor, connect_wait_);
  auto conn = co_await session::Connection::Open(bound, params_);
  // The server has no slot left: idle connections of this service to it
  // give theirs back before the next try.
  for (int retry = 1; !conn && retry <= kSlotRetries && !bound.Done(); ++retry) {
    if (link::Classify(conn.error()) != link::Failure::kTooManyConnections) break;
    if (!cache_ || cache_->CloseIdleOf(server_) == 0) co_await Pause(bound, std::chrono::milliseconds(50 << retry));
    conn = co_await session::Connection::Open(bound, params_);
  }
  bound.Cancel();  // stops the timer
  if (!conn) {
    if (cache_) LoginFailed(conn.error());
    if (!ctx.Done() && bound.Err() == core::DeadlineExceeded()) {
      co_return core::Fail("no connection within the connect wait");
    }
    co_return core::Fail(ctx.Done() ? conn.error() : AsConnectionFailure(conn.error()));
  }
  if (cache_) {
    cache_->Proven(key_);
    std::lock_guard lock(mu_);
    prove_ = false;
  }
  co_return conn;
}

namespace {

// Whether the server itself answered the login (with a SQLSTATE), rather than
// the attempt ending unanswered: no connection, a connection lost, no answer
// within the bound.
bool ServerAnswered(const core::Error& err) {
  if (const auto* failure = err.As<link::ConnectionFailure>()) return !failure->code.empty();
  return link::AsServerError(err) != nullptr;
}

}  // namespace

// A refused login says the fields no longer log in: their kept connections
// close. A proof that got no answer proves nothing: they wait unused until a
// login succeeds, however long the server keeps serving them.
void Pool::LoginFailed(const core::Error& err) {
  if (link::FieldsRefused(link::Classify(err))) {
    cache_->LoginRefused(key_);
    return;
  }
  bool proving = false;
  {
    std::lock_guard lock(mu_);
    proving = prove_;
  }
  if (proving && !ServerAnswered(err)) cache_->Unproven(key_);
}

asio::awaitable<core::Result<void>> Pool::Ping(const core::Context& ctx, std::size_t connections) {
  // A kept connection logged in and passed its set-up when it was opened, and
  // it is still open: its reset goes out with the first statement instead of
  // costing a round trip of its own.
  if (cache_) {
    if (auto admitted = co_await Admit(ctx, connections, fresh_, connect_wait_); !admitted)
      co_return core::Fail(admitted.error());
    bool kept = false;
    {
      std::lock_guard lock(mu_);
      kept = !idle_.empty() && !prove_;
    }
    if (kept) co_return core::Result<void>{};
  }
  auto rows = co_await Query(ctx, "", {}, session::Origin::kService);
  if (!rows) co_return core::Fail(rows.error());
  co_return core::Result<void>{};
}

namespace {

// A statement that surely never ran (StaleConnection) is sent once more, on a
// new connection.
bool SendAgain(const core::Error& err, const core::Context& ctx, bool retried) {
  if (retried || ctx.Done()) return false;
  return err.As<session::StaleConnection>() != nullptr;
}

// A statement that may not run inside a transaction (VACUUM, CREATE
// DATABASE) refuses the settings' company before it runs.
bool RefusesTransaction(const PGresult* r) {
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  return PQresultStatus(r) == PGRES_FATAL_ERROR && state != nullptr && std::string_view(state) == "25001";
}

// Sends it again, alone, once the refusal's group has been read.
asio::awaitable<core::Result<session::ResultPtr>> SendAlone(const core::Context& ctx, session::Connection& conn,
                                                            const std::string& sql, const session::Params& params) {
  if (auto drained = co_await conn.Drain(ctx); !drained) co_return core::Fail(drained.error());
  if (auto sent = co_await conn.SendAlone(ctx, sql, params); !sent) co_return core::Fail(sent.error());
  co_return co_await conn.NextResult(ctx);
}

// A statement whose connection broke under it met the connection, not the statement.
core::Error Lost(const core::Error& err, const core::Context& ctx, const session::Connection& conn) {
  if (ctx.Done() || conn.Reusable() || link::AsServerError(err) != nullptr) return err;
  return AsConnectionFailure(err);
}

}  // namespace

asio::awaitable<core::Result<Rows>> Pool::Query(const core::Context& ctx, std::string sql, session::Params params,
                                                session::Origin origin) {
  for (bool retried = false;; retried = true) {
    auto lease = co_await Acquire(ctx, retried);
    if (!lease) co_return core::Fail(lease.error());
    auto& conn = **lease;
    auto sent = co_await conn.Send(ctx, sql, params, origin);
    core::Result<session::ResultPtr> first = core::Fail("statement not sent");
    if (!sent) {
      first = core::Fail(sent.error());
    } else {
      first = co_await conn.NextResult(ctx);
      // Alone it would run without the settings, read-only among them.
      if (first && RefusesTransaction(first->get()) && !params_.session.read_only) {
        first = co_await SendAlone(ctx, conn, sql, params);
      }
    }
    if (!first && cache_ && conn.ResetRefused()) cache_->Refuse(key_);
    if (!first && SendAgain(first.error(), ctx, retried)) continue;
    if (!first) co_return core::Fail(Lost(first.error(), ctx, conn));
    co_return co_await Outcome(ctx, std::move(*lease), std::move(*first));
  }
}

asio::awaitable<core::Result<Rows>> Pool::Outcome(const core::Context& ctx, Lease lease, session::ResultPtr first) {
  auto& conn = *lease;
  switch (PQresultStatus(first.get())) {
    case PGRES_SINGLE_TUPLE:
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
      co_return Rows(std::move(lease), std::move(first));
    case PGRES_FATAL_ERROR: {
      auto err = link::ErrorFromResult(first.get());
      if (auto drained = co_await conn.Drain(ctx); !drained) conn.Abandon();
      co_return core::Fail(Lost(err, ctx, conn));
    }
    default:
      // COPY and the like cannot be read as rows; the connection is given up.
      conn.Abandon();
      co_return core::Fail(std::string("unsupported statement result: ") + PQresStatus(PQresultStatus(first.get())));
  }
}

}  // namespace dbpg::postgres::driver::pooling
