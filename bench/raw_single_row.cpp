// The physical limit of streaming: read every row of a query in single-row
// mode with libpq and touch each value, no JSON and no HTTP.
// Usage: raw_single_row "<conninfo>" "<sql>"
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CONNINFO SQL\n", argv[0]);
    return 2;
  }
  PGconn* conn = PQconnectdb(argv[1]);
  if (PQstatus(conn) != CONNECTION_OK) {
    std::fprintf(stderr, "connect: %s", PQerrorMessage(conn));
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  if (!PQsendQuery(conn, argv[2]) || !PQsetSingleRowMode(conn)) {
    std::fprintf(stderr, "send: %s", PQerrorMessage(conn));
    return 1;
  }
  long rows = 0;
  std::size_t bytes = 0;
  while (PGresult* res = PQgetResult(conn)) {
    if (PQresultStatus(res) == PGRES_SINGLE_TUPLE) {
      ++rows;
      for (int c = 0; c < PQnfields(res); ++c) bytes += static_cast<std::size_t>(PQgetlength(res, 0, c));
    } else if (PQresultStatus(res) != PGRES_TUPLES_OK) {
      std::fprintf(stderr, "query: %s", PQresultErrorMessage(res));
      PQclear(res);
      return 1;
    }
    PQclear(res);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld %.3f %zu\n", rows, secs, bytes);
  PQfinish(conn);
  return 0;
}
