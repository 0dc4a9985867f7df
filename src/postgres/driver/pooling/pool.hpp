#pragma once
// A connection pool for one operation: connections are opened on demand (two
// statements at once use two connections) and kept for reuse while idle. With
// a connection cache, the pool first takes idle connections that earlier
// operations left there and hands its own to it when closed; without one they
// are closed with the pool. A connection that was cancelled, failed or is
// still busy is never reused.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/session/connection.hpp"

namespace dbpg::postgres::driver::pooling {

class ConnectionCache;
class Rows;

// How a pool uses the connection cache.
enum class Reuse {
  kShare,  // takes idle connections from it and gives its own back
  // Only new connections, closed with the pool (proves the fields still log
  // in); they count against the fields' limit, and a refused login closes
  // the fields' kept connections, as with kShare.
  kFresh,
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Makes no connection and does not look at the parameters yet.
  // Each new connection's set-up is bounded by `connect_wait`.
  static std::shared_ptr<Pool> New(link::ConnectParams params,
                                   std::chrono::steady_clock::duration connect_wait = std::chrono::seconds(20),
                                   std::shared_ptr<ConnectionCache> cache = nullptr, Reuse reuse = Reuse::kShare);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection lent by the pool; it goes back (or away) when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<session::Connection> conn, bool tracked)
        : pool_(std::move(pool)), conn_(std::move(conn)), tracked_(tracked) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    session::Connection& operator*() const { return *conn_; }
    session::Connection* operator->() const { return conn_.get(); }
    explicit operator bool() const { return conn_ != nullptr; }
    void Reset();

   private:
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<session::Connection> conn_;
    bool tracked_ = false;  // counted by the cache
  };

  // Proves the pool: admits it to `connections` connections at once (waiting
  // its turn within ctx when its fields have none free), then takes a kept
  // connection that is still open, or opens one and runs an empty statement
  // on it. A kept one serves only while its fields' last login is recent.
  boost::asio::awaitable<core::Result<void>> Ping(const core::Context& ctx, std::size_t connections = 1);

  // Runs one statement and returns its result rows, streamed from the server.
  // A statement the server rejects fails here with a ServerError payload.
  boost::asio::awaitable<core::Result<Rows>> Query(const core::Context& ctx, std::string sql,
                                                   session::Params params = {},
                                                   session::Origin origin = session::Origin::kCaller);

  // A connection: an idle one of this pool, else a new one on a slot the pool
  // was admitted to, else it is admitted to one more (ctx bounds the wait and
  // the set-up). `only_new` takes no kept connection.
  boost::asio::awaitable<core::Result<Lease>> Acquire(const core::Context& ctx, bool only_new = false);

  // Closes the idle connections or gives them to the cache; the ones lent out
  // follow when they come back. Closing libpq connections cannot fail.
  void Close();

 private:
  Pool(link::ConnectParams params, std::chrono::steady_clock::duration connect_wait,
       std::shared_ptr<ConnectionCache> cache, Reuse reuse);
  struct Entry {
    std::unique_ptr<session::Connection> conn;
    bool tracked;
    bool returned = false;  // given back by this pool's operation, not looked at since
  };
  void Release(std::unique_ptr<session::Connection> conn, bool tracked);
  // An idle one of this pool that may serve now: it is still open and its
  // reset was not refused (what the server sent meanwhile is read first).
  bool Serves(Entry& entry);
  // Past the pool's end: to the cache, or closed.
  void Hand(Entry entry);
  void GiveBack(std::unique_ptr<session::Connection> conn, const boost::asio::any_io_executor& ex);
  // Opens a connection on a slot the pool holds.
  boost::asio::awaitable<core::Result<Lease>> Open(const core::Context& ctx);
  // Connects and logs in, and tells the cache how the login went.
  boost::asio::awaitable<core::Result<std::unique_ptr<session::Connection>>> Login(const core::Context& ctx);
  // Tells the cache of a login that failed with `err`.
  void LoginFailed(const core::Error& err);
  // Waits for `need` more connections of the cache at once: kept ones join
  // the idle ones, the rest are slots for new ones.
  boost::asio::awaitable<core::Result<void>> Admit(const core::Context& ctx, std::size_t need, bool fresh_only,
                                                   std::chrono::steady_clock::duration wait);
  // A counted connection of this pool closed: its slot serves the pool's
  // next one, or goes back to the cache once the pool is closed.
  void SlotFreed();
  // Gives the unused slots back (when the pool closes).
  void ReturnSlots();
  // The first result of a statement, as Query reports it.
  boost::asio::awaitable<core::Result<Rows>> Outcome(const core::Context& ctx, Lease lease, session::ResultPtr first);

  const link::ConnectParams params_;
  const std::chrono::steady_clock::duration connect_wait_;
  const std::shared_ptr<ConnectionCache> cache_;  // null: nothing outlives the pool
  const std::string key_;                         // the cache's key of the parameters
  const bool fresh_;                              // new connections only, closed with the pool
  const std::string server_;                      // host and port, for the cache
  std::mutex mu_;
  bool closed_ = false;
  std::vector<Entry> idle_;
  std::size_t slots_ = 0;                  // admitted, not opened yet
  bool prove_ = false;                     // a new login comes before any kept connection serves
  boost::asio::any_io_executor executor_;  // runs the cache's idle timer; set by the pool's first wait
};

}  // namespace dbpg::postgres::driver::pooling
