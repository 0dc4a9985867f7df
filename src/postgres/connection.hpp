#pragma once
// One libpq connection driven by the event loop. It is set up by a blocking
// connect on the blocking pool; afterwards its socket is watched by an Asio
// descriptor while a statement runs. Statements use the extended protocol,
// text results and single-row mode.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/pg_result.hpp"

namespace dbpg::postgres {

// Text parameters $1, $2, …; nullopt is NULL.
using Params = std::vector<std::optional<std::string>>;

class Connection {
 public:
  // Blocks: connects, then fixes the session's output formats. `connect_timeout`
  // bounds each connection attempt, so a worker thread is never stuck for ever.
  static core::Result<std::unique_ptr<Connection>> Open(const std::string& url, std::chrono::seconds connect_timeout);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one statement. When `ctx` ends first the connection is abandoned.
  boost::asio::awaitable<core::Result<void>> Send(const core::Context& ctx, const std::string& sql,
                                                  const Params& params);

  // The next result of the running statement; null once it is complete.
  boost::asio::awaitable<core::Result<ResultPtr>> NextResult(const core::Context& ctx);

  // Prepares `sql` as the unnamed statement and returns the server's
  // description of its result columns; nothing is run.
  boost::asio::awaitable<core::Result<ResultPtr>> Describe(const core::Context& ctx, const std::string& sql);

  // Sends a statement that answers with COPY TO STDOUT data, read with
  // NextCopyLine once NextResult has given the COPY_OUT result.
  boost::asio::awaitable<core::Result<void>> SendCopyOut(const core::Context& ctx, const std::string& sql);

  // One line of COPY data, as libpq hands it over (freed with PQfreemem).
  struct CopyLine {
    std::unique_ptr<char, void (*)(void*)> data{nullptr, &PQfreemem};
    std::size_t size = 0;
  };
  // The next line of a running COPY TO STDOUT; an empty line (no data) at its
  // end, after which NextResult gives the statement's outcome.
  boost::asio::awaitable<core::Result<CopyLine>> NextCopyLine(const core::Context& ctx);

  // Reads the remaining results up to the end of the statement.
  boost::asio::awaitable<core::Result<void>> Drain(const core::Context& ctx);

  // Reads the end of the statement when it has already arrived, without
  // waiting; true when the connection is free again.
  bool DrainNow();

  // Gives the connection up: a statement still running on the server is
  // cancelled (on the blocking pool) and the connection is never reused.
  void Abandon();

  // True when the connection is idle and may serve another statement.
  [[nodiscard]] bool Reusable() const;

  // Stops watching the socket (before the connection goes idle or away).
  void Detach();

 private:
  explicit Connection(PGconn* conn);
  struct Watch;

  // Waits until the socket is readable (or writable, when asked). Returns
  // true when readable; fails and abandons the connection when ctx ends.
  boost::asio::awaitable<core::Result<bool>> WaitSocket(const core::Context& ctx, bool writable);
  core::Result<void> Broken(std::string message);
  // Sends what libpq has queued for the server.
  boost::asio::awaitable<core::Result<void>> SendQueued(const core::Context& ctx);

  PGconn* conn_;
  std::unique_ptr<Watch> watch_;
  bool broken_ = false;
};

}  // namespace dbpg::postgres
