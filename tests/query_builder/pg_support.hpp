#pragma once
// A blocking libpq connection for tests, configured by DBPG_TEST_PG_* and
// absent when they are not set.

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pg_env_connect.hpp"

namespace dbpg::testing {

using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;

// What the server answered to one query text: one entry per statement it ran.
struct Outcome {
  std::vector<ExecStatusType> statuses;
  std::string error;
  Rows rows;  // of the first result
};

class PgConnection {
 public:
  // Null when the environment names no server or the connection fails.
  static std::unique_ptr<PgConnection> FromEnv() {
    PGconn* c = ConnectPgFromEnv();
    if (c == nullptr) return nullptr;
    if (PQstatus(c) != CONNECTION_OK) {
      ADD_FAILURE() << "connect: " << PQerrorMessage(c);
      PQfinish(c);
      return nullptr;
    }
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<PgConnection>(new PgConnection(c));
  }

  ~PgConnection() { PQfinish(conn_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs a text that may hold several statements and reports each.
  Outcome Run(const std::string& sql) {
    Outcome out;
    if (PQsendQuery(conn_, sql.c_str()) == 0) {
      out.error = PQerrorMessage(conn_);
      return out;
    }
    while (PGresult* r = PQgetResult(conn_)) {
      out.statuses.push_back(PQresultStatus(r));
      if (out.statuses.size() == 1) out.rows = RowsOf(r);
      if (PQresultStatus(r) == PGRES_FATAL_ERROR && out.error.empty()) out.error = PQresultErrorMessage(r);
      PQclear(r);
    }
    return out;
  }

  // Rows of a query that must succeed as one statement.
  Rows Query(const std::string& sql) {
    Outcome o = Run(sql);
    EXPECT_EQ(o.statuses.size(), 1u) << sql;
    EXPECT_EQ(o.error, "") << sql;
    return o.rows;
  }

  void Exec(const std::string& sql) { (void)Query(sql); }

  // A parameter-bound statement, for fixture data.
  void Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* r =
        PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
        << sql << ": " << PQresultErrorMessage(r);
    PQclear(r);
  }

  std::string QuoteIdent(const std::string& name) {
    char* q = PQescapeIdentifier(conn_, name.c_str(), name.size());
    std::string out(q);
    PQfreemem(q);
    return out;
  }

 private:
  explicit PgConnection(PGconn* c) : conn_(c) {}

  static Rows RowsOf(PGresult* r) {
    Rows rows;
    for (int i = 0; i < PQntuples(r); ++i) {
      Row row;
      for (int j = 0; j < PQnfields(r); ++j) {
        row.push_back(PQgetisnull(r, i, j) ? std::nullopt : std::optional<std::string>(PQgetvalue(r, i, j)));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  PGconn* conn_;
};

// A schema name of this process, so parallel runs do not meet.
inline std::string ScratchSchema(const std::string& stem) { return stem + "_" + std::to_string(getpid()); }

// A suite with one connection and a schema of its own (named after
// Suite::kSchemaStem), empty when the suite starts and dropped when it ends.
// Its tests skip when no server is configured.
template <class Suite, class Base = ::testing::Test>
class SchemaSuite : public Base {
 public:
  static void SetUpTestSuite() {
    db_ = PgConnection::FromEnv();
    if (db_ == nullptr) return;
    db_->Exec("DROP SCHEMA IF EXISTS " + Schema() + " CASCADE");
    db_->Exec("CREATE SCHEMA " + Schema());
  }

  static void TearDownTestSuite() {
    if (db_ == nullptr) return;
    db_->Exec("DROP SCHEMA IF EXISTS " + Schema() + " CASCADE");
    db_.reset();
  }

 protected:
  void SetUp() override {
    if (db_ == nullptr) GTEST_SKIP() << "DBPG_TEST_PG_* not set";
  }

  static std::string Schema() { return ScratchSchema(Suite::kSchemaStem); }

  static inline std::unique_ptr<PgConnection> db_;
};

}  // namespace dbpg::testing
