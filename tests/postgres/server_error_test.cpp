// Failures read by SQLSTATE: the class of each code, and a set-up failure's
// verbose text turned back into libpq's default form with its code kept.

#include <gtest/gtest.h>

#include "postgres/driver/link/server_error.hpp"

namespace dbpg::postgres::driver::link {
namespace {

// DefaultFormOfVerbose gives back the cleaned text and writes the SQLSTATE to its second argument.
// The code after the severity, the LOCATION line and the final newline go, while a DETAIL line
// stays.
TEST(ServerError, VerboseSetupTextKeepsItsCodeAndReadsAsTheDefault) {
  struct Case {
    const char* verbose;
    const char* text;
    const char* code;
  };
  // The second case holds two connection attempts in one text: both codes are cut out, 53300 and
  // 3D000, and the last one is reported. The refused connection never reached a server that could
  // send a code, so its code is empty and only its final newline goes.
  const Case cases[] = {
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed for "
       "user \"u\"\nLOCATION:  auth_failed, auth.c:326\n",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed for user \"u\"",
       "28P01"},
      {"connection to server at \"::1\", port 5432 failed: FATAL:  53300: sorry, too many clients already\n"
       "LOCATION:  InitProcess, proc.c:359\nconnection to server at \"127.0.0.1\", port 5432 failed: FATAL:  3D000: "
       "database \"x\" does not exist\nDETAIL:  gone\n",
       "connection to server at \"::1\", port 5432 failed: FATAL:  sorry, too many clients already\n"
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  database \"x\" does not exist\nDETAIL:  gone",
       "3D000"},
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that "
       "host and accepting TCP/IP connections?\n",
       "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that "
       "host and accepting TCP/IP connections?",
       ""},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a code from an earlier case cannot pass for this one's.
    std::string code;
    EXPECT_EQ(DefaultFormOfVerbose(c.verbose, code), c.text);
    EXPECT_EQ(code, c.code);
  }
}

TEST(ServerError, CodesSortConnectionFailuresFromStatementFailures) {
  struct Case {
    const char* code;
    Failure failure;
  };
  // The first two characters do not settle the result: 57P01 and 57P03 mean the server is
  // unavailable, yet 57014 belongs to the statement.
  const Case cases[] = {
      {"28P01", Failure::kAuthentication}, {"28000", Failure::kAuthentication},
      {"3D000", Failure::kNoDatabase},     {"53300", Failure::kTooManyConnections},
      {"57P01", Failure::kUnavailable},    {"57P03", Failure::kUnavailable},
      {"08006", Failure::kUnavailable},    {"42601", Failure::kQuery},
      {"57014", Failure::kQuery},          {"42P01", Failure::kQuery},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyCode(c.code), c.failure) << c.code;
  // A privilege refused to a statement is the statement's failure.
  EXPECT_EQ(Classify(MakeServerError({.Severity = "ERROR", .Code = "42501", .Message = "permission denied"})),
            Failure::kQuery);
  EXPECT_EQ(Classify(MakeServerError({.Severity = "FATAL", .Code = "57P01", .Message = "terminating"})),
            Failure::kUnavailable);
  // An error that carries no server error has no code to sort by and counts as a statement
  // failure.
  EXPECT_EQ(Classify(core::Error::New("plain")), Failure::kQuery);
}

}  // namespace
}  // namespace dbpg::postgres::driver::link
