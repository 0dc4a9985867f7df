// The rule builder: every aggregate body either fails to render with an error
// that says why, or renders to one statement that PostgreSQL's parser accepts
// (checked against the server named by DBPG_TEST_PG_* when it is set).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fault.hpp"
#include "rule_statements.hpp"

namespace {

PGconn* Server() {
  static PGconn* conn = [] {
    PGconn* c = dbpg::testing::ConnectPgFromEnv();
    if (c != nullptr && PQstatus(c) != CONNECTION_OK) {
      std::fprintf(stderr, "rule_builder_fuzz: %s", PQerrorMessage(c));
      std::abort();
    }
    if (c == nullptr) std::fprintf(stderr, "rule_builder_fuzz: no server, rendering only\n");
    return c;
  }();
  return conn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto statements = dbpg::fuzz::RenderAggregateBody(body);
  if (!statements) return 0;
  for (const auto& sql : *statements) {
    if (!sql) {
      if (sql.error().What().empty()) dbpg::fuzz::Fault("refused without a message", body);
      continue;
    }
    if (PGconn* conn = Server()) {
      if (auto complaint = dbpg::fuzz::ParserComplaint(conn, *sql); !complaint.empty()) {
        dbpg::fuzz::Fault("rejected by the parser: " + complaint, *sql);
      }
    }
  }
  return 0;
}
