#include "postgres/server_error.hpp"

namespace dbpg::postgres {

namespace {

std::string Field(const PGresult* result, int code) {
  const char* v = PQresultErrorField(result, code);
  return v == nullptr ? std::string() : std::string(v);
}

std::string TrimNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

core::Error ErrorFromResult(const PGresult* result) {
  if (result == nullptr) return core::Error::New("no result from the server");
  std::string code = Field(result, PG_DIAG_SQLSTATE);
  if (code.empty()) {
    // Errors that libpq raises itself (connection lost and the like) carry no SQLSTATE.
    std::string message = TrimNewlines(PQresultErrorMessage(result));
    return core::Error::New(message.empty() ? "statement failed" : message);
  }
  return core::Error::Of(ServerError{Field(result, PG_DIAG_SEVERITY), std::move(code),
                                     Field(result, PG_DIAG_MESSAGE_PRIMARY), Field(result, PG_DIAG_MESSAGE_DETAIL),
                                     Field(result, PG_DIAG_MESSAGE_HINT)});
}

std::string ConnectionMessage(const PGconn* conn) {
  if (conn == nullptr) return "out of memory";
  return TrimNewlines(PQerrorMessage(conn));
}

}  // namespace dbpg::postgres
