#pragma once
// The process's own libpq environment, kept out of every request's
// connection. libpq reads PG* variables for each keyword a connection leaves
// unset or empty (PGSERVICE and PGOPTIONS cannot be pinned by a keyword:
// libpq skips empty values) and sends some at start-up unasked (PGDATESTYLE,
// PGTZ, PGGEQO).

namespace dbpg::postgres::driver::link {

// Removes every variable whose name starts with "PG" from the environment.
// Call at start, before any other thread runs (the environment is not
// thread-safe).
void ClearClientEnvironment();

}  // namespace dbpg::postgres::driver::link
