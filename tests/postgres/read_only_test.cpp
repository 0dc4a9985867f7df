#include <gtest/gtest.h>

#include "postgres/driver/link/server_error.hpp"
#include "postgres/driver/session/read_only.hpp"

namespace dbpg::postgres::driver {
namespace {

// Procedures and DO blocks may commit and write in the next transaction: they
// are refused whatever precedes them; other statements, and words that only
// begin alike, go to the server.
TEST(ReadOnlyRefusal, RefusesStatementsThatMayEndTheTransaction) {
  struct Case {
    const char* sql;
    const char* refused;  // the statement's word; empty: may run
  };
  const Case cases[] = {
      {"call p()", "CALL"},
      {"CALL p()", "CALL"},
      {"  \n\t\f\vCall p()", "CALL"},
      {"-- note\n/* a /* nested */ comment */ call p()", "CALL"},
      {"do $$ begin commit; end $$", "DO"},
      {"DO'begin null; end'", "DO"},
      {"do\nlanguage plpgsql $$ begin end $$", "DO"},
      {"select 1", ""},
      {"docs", ""},
      {"do$$ x $$", ""},  // one word to the server: a syntax error there
      {"calls()", ""},
      {"select 1 -- call p()", ""},
      {"/* call p() */ select 1", ""},
      {"(call p())", ""},
      {"", ""},
      {"/* unterminated call", ""},
  };
  for (const auto& c : cases) {
    auto refused = session::ReadOnlyRefusal(c.sql);
    if (*c.refused == '\0') {
      EXPECT_FALSE(refused) << c.sql;
      continue;
    }
    ASSERT_TRUE(refused) << c.sql;
    const auto* server = link::AsServerError(*refused);
    ASSERT_NE(server, nullptr) << c.sql;
    EXPECT_EQ(server->Code, "25006") << c.sql;
    EXPECT_EQ(server->Message, std::string("cannot execute ") + c.refused + " in a read-only transaction") << c.sql;
  }
}

}  // namespace
}  // namespace dbpg::postgres::driver
