#pragma once
// A connection pool for one operation: connections are opened on demand (two
// statements at once use two connections), kept for reuse while idle and all
// closed with the pool. A connection that was cancelled, failed or is still
// busy is never reused.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/connection.hpp"

namespace dbpg::postgres {

class Rows;

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Makes no connection and does not look at the parameters yet.
  // Each new connection's set-up is bounded by `connect_wait`.
  static std::shared_ptr<Pool> New(ConnectParams params,
                                   std::chrono::steady_clock::duration connect_wait = std::chrono::seconds(20));
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection lent by the pool; it goes back (or away) when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
        : pool_(std::move(pool)), conn_(std::move(conn)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }
    explicit operator bool() const { return conn_ != nullptr; }
    void Reset();

   private:
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
  };

  // Proves the pool: opens (or reuses) a connection and runs an empty statement.
  boost::asio::awaitable<core::Result<void>> Ping(const core::Context& ctx);

  // Runs one statement and returns its result rows, streamed from the server.
  // A statement the server rejects fails here with a ServerError payload.
  boost::asio::awaitable<core::Result<Rows>> Query(const core::Context& ctx, std::string sql, Params params = {});

  // A connection: an idle one, or a new one (ctx bounds its set-up).
  boost::asio::awaitable<core::Result<Lease>> Acquire(const core::Context& ctx);

  // Closes the idle connections; the ones lent out close when they come back.
  core::Result<void> Close();

 private:
  Pool(ConnectParams params, std::chrono::steady_clock::duration connect_wait)
      : params_(std::move(params)), connect_wait_(connect_wait) {}
  void Release(std::unique_ptr<Connection> conn);

  const ConnectParams params_;
  const std::chrono::steady_clock::duration connect_wait_;
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace dbpg::postgres
