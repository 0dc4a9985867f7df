#pragma once
// One libpq connection driven by the event loop, from set-up to close: no
// thread is held while the server is silent. The session settings go ahead
// of the first statement in the same trip (pipelined). Statements use the
// extended protocol, text results and single-row mode.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/connect_params.hpp"
#include "postgres/driver/pg_result.hpp"

namespace dbpg::postgres::driver {

// Text parameters $1, $2, …; nullopt is NULL.
using Params = std::vector<std::optional<std::string>>;

// The failure of a kept connection whose reset had not been answered: the
// statement behind the reset never ran, so it may be sent again elsewhere.
struct StaleConnection {
  std::string message;
  [[nodiscard]] std::string Text() const { return message; }
};

class Connection {
 public:
  // Resolves the host, then connects and authenticates on the event loop.
  // `ctx` bounds it all: when it ends the attempt is dropped at once.
  static boost::asio::awaitable<core::Result<std::unique_ptr<Connection>>> Open(const core::Context& ctx,
                                                                                const ConnectParams& params);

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
  // The same without waiting: true with the next line (or the empty end
  // line) when libpq holds it or the socket has it now, false when the
  // server has sent nothing more yet.
  core::Result<bool> CopyLineNow(CopyLine& line);

  // Reads the remaining results up to the end of the statement.
  boost::asio::awaitable<core::Result<void>> Drain(const core::Context& ctx);

  // Reads the end of the statement when it has already arrived, without
  // waiting; true when the connection is free again.
  bool DrainNow();

  // Gives the connection up: a statement still running on the server is
  // cancelled (on a thread of its own) and the connection is never reused.
  void Abandon();

  // True when the connection is idle and may serve another statement.
  [[nodiscard]] bool Reusable() const;

  // Stops watching the socket (before the connection goes idle or away).
  void Detach();

  // Whether an idle connection is still open: reads what the server sent
  // meanwhile without waiting (a termination notice, the end of the stream).
  [[nodiscard]] bool Alive();

  // Wipes what an earlier request left in the session (settings, role,
  // temporary tables, prepared statements, LISTEN) ahead of the next
  // statement, in the same trip, and sends the session settings again.
  void ResetSession();

  // The server answered the reset with an error: it has no DISCARD ALL (a
  // compatible product) or refuses it, so this session cannot be wiped.
  [[nodiscard]] bool ResetRefused() const { return reset_due_ && setup_refused_; }

  // This new connection may be kept: its first set-up also tries the reset.
  void ProbeReset() { probe_reset_ = true; }

  // The server refused the reset that was tried on this connection's fresh
  // session: no connection of its server may be kept.
  [[nodiscard]] bool ResetUnsupported() const { return reset_unsupported_; }

  // The server process serving this connection.
  [[nodiscard]] int BackendPid() const { return PQbackendPID(conn_); }

  [[nodiscard]] bool SslInUse() const { return PQsslInUse(conn_) != 0; }

 private:
  explicit Connection(PGconn* conn);
  struct Watch;

  // Where the pipelined session set-up stands.
  enum class Phase {
    kIdle,       // nothing pipelined
    kSetup,      // the set-up's results come first
    kStatement,  // the statement's results
    kSync,       // the statement ended; its sync point comes next
  };

  boost::asio::awaitable<core::Result<void>> Handshake(const core::Context& ctx);
  // Waits for the socket; fails and abandons the connection when ctx ends.
  boost::asio::awaitable<core::Result<bool>> Wait(const core::Context& ctx, bool writable);
  // The next result as callers see it, or nullopt when it has not arrived.
  core::Result<std::optional<ResultPtr>> TryNext();
  bool SendSetup();
  boost::asio::awaitable<core::Result<void>> EnsureSetup(const core::Context& ctx);
  core::Result<void> Broken(std::string message);
  // Sends what libpq has queued for the server.
  boost::asio::awaitable<core::Result<void>> SendQueued(const core::Context& ctx);

  PGconn* conn_;
  std::shared_ptr<CancelRequests> cancels_;
  std::unique_ptr<Watch> watch_;
  bool broken_ = false;
  bool setup_due_ = true;
  bool reset_due_ = false;          // DISCARD ALL goes ahead of the next set-up
  bool setup_alone_ = false;        // the set-up was sent without a statement behind it
  bool probe_reset_ = false;        // the next set-up tries the reset on a fresh session
  bool in_reset_group_ = false;     // the set-up's results are still the reset's
  bool reset_unsupported_ = false;  // the tried reset was refused
  int setup_syncs_ = 0;             // sync points of the set-up still to come
  Phase phase_ = Phase::kIdle;
  std::optional<core::Error> setup_error_;
  bool setup_refused_ = false;  // the server answered the set-up with an error
};

}  // namespace dbpg::postgres::driver
