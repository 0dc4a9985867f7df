#pragma once
// Looks at the sandbox PostgreSQL server from outside the service under test.

#include <libpq-fe.h>

#include <cstdlib>
#include <string>

namespace dbpg::e2e {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The first value of a one-row query on the test database, or the error text.
inline std::string Count(const std::string& sql) {
  const std::string host = Env("DBPG_TEST_PG_HOST"), port = Env("DBPG_TEST_PG_PORT"), user = Env("DBPG_TEST_PG_USER"),
                    password = Env("DBPG_TEST_PG_PASSWORD"), db = Env("DBPG_TEST_PG_DB");
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), user.c_str(), password.c_str(), db.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  PGresult* r = PQexec(conn, sql.c_str());
  std::string out = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : PQerrorMessage(conn);
  PQclear(r);
  PQfinish(conn);
  return out;
}

// Backends, other than the observer's own, whose statement carries `tag` and is
// not idle (running, or waiting inside a transaction).
inline std::string BusyWith(const std::string& tag) {
  return Count("select count(*) from pg_stat_activity where query like '%/* " + tag +
               " */%' and state <> 'idle' and pid <> pg_backend_pid()");
}

}  // namespace dbpg::e2e
