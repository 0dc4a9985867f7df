#pragma once
// The session settings that value decoding relies on: ISO dates, the
// "postgres" interval style, full float precision, and the time zone of this
// process, so that timestamps built by the server inside arrays, ranges and
// JSON read the same as top-level ones whatever the database's own setting;
// and the operator's bound on each statement. They go with every statement,
// in its transaction, never as start-up options (some proxies refuse those).

#include <chrono>
#include <string>

namespace dbpg::postgres::driver::link {

// What the operator asks of every statement's session besides those.
struct SessionOptions {
  // Every statement runs in a read-only transaction: writes fail with the
  // server's SQLSTATE 25006, and statements that may end the transaction
  // (CALL, DO) are refused (session/read_only.hpp).
  bool read_only = false;
  // The longest a statement may run; zero leaves the server's own bound.
  std::chrono::milliseconds statement_timeout{0};
};

// The statement that makes them, for the current transaction only.
std::string SessionSettings(const SessionOptions& options);

// The name of this process's time zone as PostgreSQL knows it: TZ (a zone
// name or a POSIX zone without summer time), else the zone /etc/localtime
// links to, else "UTC". Read from the system at each call.
std::string ProcessTimeZone();

// The settings use the zone as it was read once, at the first connection.
// After the process changes its zone (tests do), this reads it again.
void RereadProcessTimeZone();

}  // namespace dbpg::postgres::driver::link
