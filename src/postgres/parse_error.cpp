#include "postgres/parse_error.hpp"

#include "wire/service_error.hpp"

namespace dbpg::postgres {

namespace {
constexpr const char* kSyntaxError = "42601";
}  // namespace

core::Error parsePgError(const ServerError& pg) {
  if (pg.Code == kSyntaxError) {
    server_errors::ValidationErrors errors{{"query", {"query", "syntax error", ""}}};
    return server_errors::MakeError(server_errors::ValidationError("syntax error: " + pg.Message, std::move(errors)));
  }
  return server_errors::MakeError(server_errors::BadRequest(pg.Message, MakeServerError(pg)));
}

core::Error parseError(const core::Error& err) {
  if (!err) return err;
  // A ServiceError ends the chain, so a translated error is never translated again.
  const auto* pg = AsServerError(err);
  return pg == nullptr ? err : parsePgError(*pg);
}

}  // namespace dbpg::postgres
