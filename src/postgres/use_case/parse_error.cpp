/*
 * Maps database failures to the errors a client is shown, telling apart syntax errors, other
 * server errors and failures of the connection itself.
 */
#include "postgres/use_case/parse_error.hpp"

#include "postgres/service/connection_answer.hpp"
#include "wire/server_errors/service_error.hpp"

namespace dbpg::postgres::use_case {

namespace {
constexpr const char* kSyntaxError = "42601";
}  // namespace

core::Error parsePgError(const driver::link::ServerError& pg) {
  if (pg.Code == kSyntaxError) {
    wire::server_errors::ValidationErrors errors{{"query", {"query", "syntax error", ""}}};
    return wire::server_errors::MakeError(
        wire::server_errors::ValidationError("syntax error: " + pg.Message, std::move(errors)));
  }
  // The client sees the server's own message, and the server error is passed along with it.
  return wire::server_errors::MakeError(wire::server_errors::BadRequest(pg.Message, driver::link::MakeServerError(pg)));
}

core::Error parseError(const core::Error& err) {
  if (!err) return err;
  // A ServiceError ends the chain, so a translated error is never translated again.
  const auto* pg = driver::link::AsServerError(err);
  return pg == nullptr ? err : parsePgError(*pg);
}

// Must come before parseError when both are applied: after that the server error can no longer be
// found in the chain.
core::Error translateConnection(const core::Error& err) {
  auto answer = postgres::service::ConnectionAnswer(err);
  return answer ? *answer : err;
}

}  // namespace dbpg::postgres::use_case
