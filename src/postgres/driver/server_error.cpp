/*
 * Turns libpq failures into the driver's errors. ErrorFromResult picks the kind by SQLSTATE. With
 * one, the diagnostic fields are copied into a ServerError and wrapped by MakeServerError, so that
 * AsServerError can find it in an error chain; without one, only the message text is kept.
 */
#include "postgres/driver/server_error.hpp"

#include <charconv>

#include "wire/server_errors/public_fields_error.hpp"

namespace dbpg::postgres::driver {

namespace {

// libpq gives null for a field the result lacks, and frees the text with the result, hence the
// copy.
std::string Field(const PGresult* result, int code) {
  const char* v = PQresultErrorField(result, code);
  return v == nullptr ? std::string() : std::string(v);
}

// from_chars leaves v alone when the text has no leading number, so an absent position, an empty
// string here, becomes 0.
std::int64_t Number(const std::string& text) {
  std::int64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// Trims the end only: line breaks inside a multi-line message stay.
std::string TrimNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

core::Error MakeServerError(ServerError e) { return wire::server_errors::MakeRecordFieldsError(std::move(e)); }

const ServerError* AsServerError(const core::Error& err) {
  return wire::server_errors::AsRecordFieldsError<ServerError>(err);
}

core::Error ErrorFromResult(const PGresult* result) {
  if (result == nullptr) return core::Error::New("no result from the server");
  std::string code = Field(result, PG_DIAG_SQLSTATE);
  if (code.empty()) {
    // Errors that libpq raises itself (connection lost and the like) carry no SQLSTATE.
    std::string message = TrimNewlines(PQresultErrorMessage(result));
    return core::Error::New(message.empty() ? "statement failed" : message);
  }
  ServerError e;
  e.Severity = Field(result, PG_DIAG_SEVERITY);
  e.Code = std::move(code);
  e.Message = Field(result, PG_DIAG_MESSAGE_PRIMARY);
  e.Detail = Field(result, PG_DIAG_MESSAGE_DETAIL);
  e.Hint = Field(result, PG_DIAG_MESSAGE_HINT);
  e.Position = Number(Field(result, PG_DIAG_STATEMENT_POSITION));
  e.Where = Field(result, PG_DIAG_CONTEXT);
  e.SchemaName = Field(result, PG_DIAG_SCHEMA_NAME);
  e.TableName = Field(result, PG_DIAG_TABLE_NAME);
  e.ColumnName = Field(result, PG_DIAG_COLUMN_NAME);
  e.DataTypeName = Field(result, PG_DIAG_DATATYPE_NAME);
  e.ConstraintName = Field(result, PG_DIAG_CONSTRAINT_NAME);
  return MakeServerError(std::move(e));
}

std::string ConnectionMessage(const PGconn* conn) {
  // libpq returns a null connection only when it cannot allocate one.
  if (conn == nullptr) return "out of memory";
  return TrimNewlines(PQerrorMessage(conn));
}

}  // namespace dbpg::postgres::driver
