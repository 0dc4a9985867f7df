/*
 * Checks the SQL text that PageStatement builds around a query, and how parseError turns
 * PostgreSQL errors into service errors. The statement cases are a table of exact texts. The error
 * cases run from no error and an unrelated one to two SQLSTATEs that get different answers.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "postgres/use_case/page_statement.hpp"
#include "postgres/use_case/parse_error.hpp"
#include "wire/server_errors/service_error.hpp"

namespace dbpg::postgres::use_case {
namespace {

TEST(PageStatement, ClausesAndQuoting) {
  struct Case {
    const char* order_by;
    wire::types::SortOrder sort;
    std::int64_t limit, offset;
    const char* text;
  };
  // A zero limit or offset adds no clause, and a sort order of 0 gives ASC. Up to three dotted
  // parts are quoted one by one, while "a.b.c.d" becomes a single quoted name. A limit of -1 is
  // written as unsigned 64-bit, 2^64 - 1. The double space comes from the trailing one in "(S) t
  // ".
  const Case cases[] = {
      {"", wire::types::SortOrderAsc, 0, 0, "SELECT * FROM (S) t "},
      {"name", wire::types::SortOrderDesc, 10, 20, "SELECT * FROM (S) t  ORDER BY \"name\" DESC LIMIT 10 OFFSET 20"},
      {"public.orders.id", wire::types::SortOrder{0}, 0, 5,
       "SELECT * FROM (S) t  ORDER BY \"public\".\"orders\".\"id\" ASC OFFSET 5"},
      {"t.id", wire::types::SortOrderAsc, 1, 0, "SELECT * FROM (S) t  ORDER BY \"t\".\"id\" ASC LIMIT 1"},
      {"a.b.c.d", wire::types::SortOrderAsc, 0, 0, "SELECT * FROM (S) t  ORDER BY \"a.b.c.d\" ASC"},
      {"we\"ird", wire::types::SortOrderDesc, 0, 0, "SELECT * FROM (S) t  ORDER BY \"we\"\"ird\" DESC"},
      {"", wire::types::SortOrderAsc, -1, 0, "SELECT * FROM (S) t  LIMIT 18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageStatement("(S) t ", c.order_by, c.sort, c.limit, c.offset), c.text) << c.order_by;
  }
}

TEST(ParseError, TranslatesServerErrorsOnce) {
  EXPECT_FALSE(parseError(core::Error()));
  auto plain = core::Error::New("connection lost");
  EXPECT_EQ(parseError(plain), plain);

  // Wrapped on purpose: the server error must be found beneath "outer", and that prefix must not
  // reach the message.
  auto syntax = driver::link::MakeServerError(
                    {.Severity = "ERROR", .Code = "42601", .Message = "syntax error at or near \"selec\""})
                    .Wrap("outer");
  auto translated = parseError(syntax);
  // Points into the error held by translated, which therefore has to outlive its uses below.
  const auto* se = wire::server_errors::AsServiceError(translated);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Type, "validation error");
  EXPECT_EQ(se->Title, "Validation request error");
  EXPECT_EQ(se->Message, "syntax error: syntax error at or near \"selec\"");
  ASSERT_TRUE(se->Errors);
  EXPECT_EQ(se->Errors->at("query"), (wire::server_errors::ValidationErrorField{"query", "syntax error", ""}));
  EXPECT_FALSE(se->SourceError);
  // Compares addresses, not contents: the same ServiceError object must come back through the
  // extra wrap.
  EXPECT_EQ(parseError(translated.Wrap("again")).As<wire::server_errors::ServiceError>(), se);  // not translated twice

  auto missing = driver::link::MakeServerError(
      {.Severity = "ERROR", .Code = "42P01", .Message = "relation \"nope\" does not exist"});
  // Here the message is the server's text alone, and the full form with severity and SQLSTATE is
  // kept as the source error, which the syntax error above leaves empty.
  auto bad_request = parseError(missing);
  se = wire::server_errors::AsServiceError(bad_request);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Type, "bad request");
  EXPECT_EQ(se->Message, "relation \"nope\" does not exist");
  EXPECT_EQ(se->SourceError.What(), "ERROR: relation \"nope\" does not exist (SQLSTATE 42P01)");
}

}  // namespace
}  // namespace dbpg::postgres::use_case
