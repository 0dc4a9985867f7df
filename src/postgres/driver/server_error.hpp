#pragma once
// An error reported by the PostgreSQL server: a plain record. It travels as a
// public-fields error: callers translate it by SQLSTATE, and one that reaches
// the error responder untranslated shows the described fields in the response
// body (written there, by the codec).

#include <cstdint>
#include <string>
#include <tuple>

#include <libpq-fe.h>

#include "core/error.hpp"
#include "wire/types/json_fields.hpp"

namespace dbpg::postgres::driver {

struct ServerError {
  std::string Severity;  // for example "ERROR"
  std::string Code;      // SQLSTATE, five characters
  std::string Message;   // primary message
  std::string Detail;
  std::string Hint;
  std::int64_t Position = 0;  // 1-based character in the statement; 0 when the server gave none
  std::string Where;
  std::string SchemaName;
  std::string TableName;
  std::string ColumnName;
  std::string DataTypeName;
  std::string ConstraintName;

  // "SEVERITY: message (SQLSTATE xxxxx)"
  [[nodiscard]] std::string Text() const { return Severity + ": " + Message + " (SQLSTATE " + Code + ")"; }
};
constexpr auto JsonFields(std::type_identity<ServerError>) {
  using wire::types::Field;
  return std::tuple{Field("Severity", &ServerError::Severity),
                    Field("Code", &ServerError::Code),
                    Field("Message", &ServerError::Message),
                    Field("Detail", &ServerError::Detail),
                    Field("Hint", &ServerError::Hint),
                    Field("Position", &ServerError::Position),
                    Field("Where", &ServerError::Where),
                    Field("SchemaName", &ServerError::SchemaName),
                    Field("TableName", &ServerError::TableName),
                    Field("ColumnName", &ServerError::ColumnName),
                    Field("DataTypeName", &ServerError::DataTypeName),
                    Field("ConstraintName", &ServerError::ConstraintName)};
}

// An error chain element that carries `e`.
core::Error MakeServerError(ServerError e);

// The server's error in the chain of `err`, or nullptr.
const ServerError* AsServerError(const core::Error& err);

// The error of a failed result: a ServerError when the server sent one,
// otherwise a plain error with libpq's message.
core::Error ErrorFromResult(const PGresult* result);

// libpq's last error message on the connection, without the trailing newline.
std::string ConnectionMessage(const PGconn* conn);

}  // namespace dbpg::postgres::driver
