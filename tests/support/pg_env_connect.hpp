#pragma once
// A blocking libpq connection to the test server named by DBPG_TEST_PG_*.

#include <libpq-fe.h>

#include <cstdlib>

namespace dbpg::testing {

// Null when the environment names no server; otherwise the connection, which
// may have failed (check PQstatus).
inline PGconn* ConnectPgFromEnv() {
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* env[] = {"DBPG_TEST_PG_HOST", "DBPG_TEST_PG_PORT", "DBPG_TEST_PG_USER", "DBPG_TEST_PG_PASSWORD",
                       "DBPG_TEST_PG_DB"};
  const char* values[6] = {};
  for (int i = 0; i < 5; ++i) {
    values[i] = std::getenv(env[i]);
    if (values[i] == nullptr) return nullptr;
  }
  return PQconnectdbParams(keys, values, 0);
}

}  // namespace dbpg::testing
