#pragma once
// One libpq connection driven by the event loop, from set-up to close: no
// thread is held while the server is silent. Every statement carries the
// session settings it needs, transaction-local, in its own sync group, so
// nothing depends on the server session's state: a transaction-pooling proxy
// may run each sync group on another server session. Statements use the
// extended protocol, text results and single-row mode. A connection given
// back is reset at once; the answer is read lazily.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/link/connect_params.hpp"
#include "postgres/driver/link/pg_link.hpp"
#include "postgres/driver/link/session_setup.hpp"
#include "postgres/driver/session/pg_result.hpp"
#include "postgres/driver/session/session_state.hpp"

namespace dbpg::postgres::driver::session {

// Text parameters $1, $2, …; nullopt is NULL.
using Params = std::vector<std::optional<std::string>>;

// The failure of a statement that surely never ran: its connection was found
// dead before any of it was written, the server said it was ending before it
// answered anything of the statement's group, or the session could not be
// reset and the server skipped the statement. It may be sent again on a new
// connection.
struct StaleConnection {
  std::string message;
  [[nodiscard]] std::string Text() const { return message; }
};

// Who wrote a statement. The caller's SQL may leave something in the
// session (a lock, a temporary table, a setting), so its connection is reset
// when given back; the service's own statements (built from rules, the table
// list, the login check) only read, and their connection goes back as it is.
enum class Origin : std::uint8_t { kCaller, kService };

class Connection {
 public:
  // Resolves the host, then connects and authenticates on the event loop.
  // `ctx` bounds it all: when it ends the attempt is dropped at once.
  static boost::asio::awaitable<core::Result<std::unique_ptr<Connection>>> Open(const core::Context& ctx,
                                                                                const link::ConnectParams& params);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one statement with the session settings. When `ctx` ends first
  // the connection is abandoned.
  boost::asio::awaitable<core::Result<void>> Send(const core::Context& ctx, const std::string& sql,
                                                  const Params& params, Origin origin = Origin::kCaller);

  // Sends one statement alone, without the settings: for a statement that
  // refuses to share a transaction (VACUUM, CREATE DATABASE); such
  // statements return no values the settings would shape.
  boost::asio::awaitable<core::Result<void>> SendAlone(const core::Context& ctx, const std::string& sql,
                                                       const Params& params);

  // The next result of the running statement; null once it is complete.
  boost::asio::awaitable<core::Result<ResultPtr>> NextResult(const core::Context& ctx);

  // Sends a statement that answers with COPY TO STDOUT data, read with
  // NextCopyLine once NextResult has given the COPY_OUT result. It carries no
  // settings: it runs in the transaction of DescribeInTransaction.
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

  // Opens a transaction and describes `sql` inside it, with the session
  // settings, in one trip: a statement run next in the same transaction
  // (COPY) reads the same server session whatever pooler sits in between.
  // The caller ends the transaction with EndTransaction.
  boost::asio::awaitable<core::Result<ResultPtr>> DescribeInTransaction(const core::Context& ctx,
                                                                        const std::string& sql);

  // Commits (or rolls back) the transaction of DescribeInTransaction and
  // reads its outcome.
  boost::asio::awaitable<core::Result<void>> EndTransaction(const core::Context& ctx, bool commit);

  // Gives the connection up: a statement still running on the server is
  // cancelled (on a thread of its own) and the connection is never reused.
  void Abandon();

  // True when the connection is idle (or only its reset is under way) and may
  // serve another statement.
  [[nodiscard]] bool Reusable() const;

  // Whether an idle connection is still open: reads what the server sent
  // meanwhile without waiting (a termination notice, the end of the stream,
  // the answer to the reset).
  [[nodiscard]] bool Alive();

  // Sends the reset (DISCARD ALL) as the connection is given back, without
  // waiting for it: what a request left in the session (advisory locks,
  // temporary tables, LISTEN, settings) ends now, not at the next use. Its
  // answer is read later, by Alive or ahead of the next statement; false
  // when it could not be sent. Nothing is sent when only the service's own
  // statements ran since the last reset.
  bool BeginReset();

  // The reset has been sent and not yet answered.
  [[nodiscard]] bool Resetting() const { return state_.Now() == SessionState::Step::kReset; }

  // The server answered the reset with an error: it has no DISCARD ALL (a
  // compatible product) or refuses it, so this session cannot be wiped.
  [[nodiscard]] bool ResetRefused() const { return state_.Refused(); }

  // The event loop that last waited for this connection (null: none yet):
  // serving there again costs no new registration of its socket.
  [[nodiscard]] const void* Loop() const { return link_->Loop(); }

  // The server process serving this connection.
  [[nodiscard]] int BackendPid() const { return PQbackendPID(conn_); }

  // When the connection was opened (its age bounds its reuse).
  [[nodiscard]] std::chrono::steady_clock::time_point OpenedAt() const { return opened_at_; }
  [[nodiscard]] bool SslInUse() const { return PQsslInUse(conn_) != 0; }

 private:
  Connection(std::unique_ptr<link::PgLink> link, link::SessionOptions session);

  // Waits for the socket; fails and abandons the connection when ctx ends.
  boost::asio::awaitable<core::Result<bool>> Wait(const core::Context& ctx, bool writable);
  // Sends what libpq has queued for the server.
  boost::asio::awaitable<core::Result<void>> SendQueued(const core::Context& ctx);
  // The next result as callers see it, or nullopt when it has not arrived.
  core::Result<std::optional<ResultPtr>> TryNext();
  // One result of the reset; true when the reset is over.
  core::Result<bool> ResetStep(ResultPtr r);
  // Reads the reset's answer when one is under way.
  boost::asio::awaitable<core::Result<void>> FinishReset(const core::Context& ctx);
  // Reads the results of a sync group up to its sync point.
  boost::asio::awaitable<core::Result<std::vector<ResultPtr>>> ReadGroup(const core::Context& ctx);
  core::Result<void> Broken(std::string message);
  // Gives the connection up before anything of a statement ran on it.
  core::Result<void> NotRun(std::string message);
  core::Result<void> Unexpected(const char* what);
  // The parameters as libpq takes them; fails on a NUL byte.
  static core::Result<std::vector<const char*>> Values(const std::string& sql, const Params& params);

  std::unique_ptr<link::PgLink> link_;
  PGconn* conn_;                // link_'s
  const std::string settings_;  // the statement that makes the session settings
  SessionState state_;
  bool callers_ran_ = false;  // a caller's SQL ran since the last reset
  const link::SessionOptions session_;
  const std::chrono::steady_clock::time_point opened_at_ = std::chrono::steady_clock::now();
};

}  // namespace dbpg::postgres::driver::session
