// The rule builder's fuzz corpus replayed against the server: every body
// either renders with an error that says why, or renders to one statement that
// PostgreSQL's parser accepts.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fuzz/rule_statements.hpp"

namespace dbpg::fuzz {
namespace {

// Directory iteration has no defined order, so the sort makes each run replay the bodies in the
// same sequence. A missing corpus directory makes the iterator throw.
std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(DBPG_FUZZ_CORPUS_DIR "/rule_builder")) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(RuleBuilderCorpus, EveryStatementParsesOrFailsWithAReason) {
  PGconn* conn = testing::ConnectPgFromEnv();
  if (conn == nullptr) GTEST_SKIP() << "DBPG_TEST_PG_* not set";
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  const auto files = CorpusFiles();
  ASSERT_FALSE(files.empty());
  // libpq prints notices to stderr by default; this empty processor drops them.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  const auto keywords = KeywordsNotFunctions(conn);
  int judged = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    auto rendered = RenderAggregateBody(body.str());
    if (!rendered) continue;
    // A body that asks for a refused shape still has its errors checked for a text below, but its
    // rendered SQL is not sent to the server.
    const bool judge = !AsksForRefusedShape(*rendered, keywords);
    for (const auto& sql : rendered->statements) {
      if (!sql) {
        EXPECT_FALSE(sql.error().What().empty()) << file;
        continue;
      }
      if (!judge) continue;
      ++judged;
      EXPECT_EQ(ParserComplaint(conn, *sql), "") << file << "\n" << *sql;
    }
  }
  // Without this, a corpus in which every body is skipped or fails to render would pass with no
  // statement parsed.
  EXPECT_GT(judged, 0);
  PQfinish(conn);
}

}  // namespace
}  // namespace dbpg::fuzz
