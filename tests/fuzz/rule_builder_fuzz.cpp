// The rule builder: every aggregate body either fails to render with an error
// that says why, or renders to one statement that PostgreSQL's parser accepts
// (checked against the server named by DBPG_TEST_PG_* when it is set).
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "fault.hpp"
#include "rule_statements.hpp"

namespace {

using namespace dbpg;

struct Server {
  PGconn* conn = nullptr;
  std::set<std::string> keywords;
};

const Server& TheServer() {
  static const Server server = [] {
    Server s{.conn = testing::ConnectPgFromEnv()};
    if (s.conn == nullptr) {
      std::fprintf(stderr, "rule_builder_fuzz: no server, rendering only\n");
      return s;
    }
    if (PQstatus(s.conn) != CONNECTION_OK) fuzz::Fault("cannot connect", PQerrorMessage(s.conn));
    PQsetNoticeProcessor(
        s.conn, [](void*, const char*) {}, nullptr);
    s.keywords = fuzz::KeywordsNotFunctions(s.conn);
    return s;
  }();
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto rendered = fuzz::RenderAggregateBody(body);
  if (!rendered) return 0;
  const Server& server = TheServer();
  const bool judge = server.conn != nullptr && !fuzz::AsksForRefusedShape(*rendered, server.keywords);
  for (const auto& sql : rendered->statements) {
    if (!sql) {
      if (sql.error().What().empty()) fuzz::Fault("refused without a message", body);
      continue;
    }
    if (!judge) continue;
    if (auto complaint = fuzz::ParserComplaint(server.conn, *sql); !complaint.empty()) {
      fuzz::Fault("rejected by the parser: " + complaint, *sql);
    }
  }
  return 0;
}
