#pragma once
// The libpq connection and its socket on the event loop: connecting without
// holding a thread while the server is silent, waiting for the socket,
// sending what libpq has queued. The login's steps (key stretching, TLS
// set-up, reading the CA file) run on the login threads, the loop only waits
// for the socket between them. It knows nothing of statements or sessions;
// the caller decides what a failure means for the connection.

#include <memory>
#include <string>

#include <libpq-fe.h>
#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/link/connect_params.hpp"

namespace dbpg::core {
class KeyedWorkers;
}

namespace dbpg::postgres::driver::link {

class PgLink {
 public:
  // Resolves the host, then connects and authenticates. `ctx` bounds it
  // all: when it ends the attempt is dropped at once (a login step under
  // way ends on its thread, which then closes the connection).
  static boost::asio::awaitable<core::Result<std::unique_ptr<PgLink>>> Open(const core::Context& ctx,
                                                                            const ConnectParams& params);
  ~PgLink();
  PgLink(const PgLink&) = delete;
  PgLink& operator=(const PgLink&) = delete;

  [[nodiscard]] PGconn* Raw() const { return conn_; }
  // libpq's text for the connection's last failure.
  [[nodiscard]] std::string Message() const;

  // Waits until the socket is readable (true) or, when asked for, writable
  // (false). Fails with ctx's error when ctx ends first.
  boost::asio::awaitable<core::Result<bool>> Wait(const core::Context& ctx, bool writable);

  // Sends what libpq has queued, reading meanwhile so that a server that
  // writes while we write never stalls both.
  boost::asio::awaitable<core::Result<void>> Flush(const core::Context& ctx);

  // Asks the server to cancel the statement it runs, on a thread of its own.
  void Cancel();

  // The server said it is ending the session (a fatal notice while idle).
  [[nodiscard]] bool ServerEnding() const;

  // The event loop whose reactor watches the socket (null: none yet).
  [[nodiscard]] const void* Loop() const;

 private:
  struct Owned;
  explicit PgLink(std::shared_ptr<Owned> owned);
  struct Watch;
  boost::asio::awaitable<core::Result<void>> Handshake(const core::Context& ctx, core::KeyedWorkers& logins);
  // Stops watching the socket (before libpq closes it, or on another loop).
  void Detach();

  std::shared_ptr<Owned> owned_;  // shared with a login step under way
  PGconn* conn_;
  std::shared_ptr<CancelRequests> cancels_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace dbpg::postgres::driver::link
