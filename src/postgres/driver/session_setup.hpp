#pragma once
// The session settings that value decoding relies on: ISO dates, the
// "postgres" interval style, full float precision, and the time zone of this
// process, so that timestamps built by the server inside arrays, ranges and
// JSON read the same as top-level ones whatever the database's own setting.
// They go with every statement, in its transaction, never as start-up
// options (some proxies refuse those).

#include <string>

namespace dbpg::postgres::driver {

// The statement that makes them, for the current transaction only.
std::string SessionSettings();

// The name of this process's time zone as PostgreSQL knows it: TZ (a zone
// name or a POSIX zone without summer time), else the zone /etc/localtime
// links to, else "UTC".
std::string ProcessTimeZone();

}  // namespace dbpg::postgres::driver
