#pragma once
// An error reported by the PostgreSQL server: a plain record. It travels as a
// public-fields error: callers translate it by SQLSTATE, and one that reaches
// the error responder untranslated shows the described fields in the response
// body (written there, by the codec).

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <libpq-fe.h>

#include "core/error.hpp"
#include "wire/types/json_fields.hpp"

namespace dbpg::postgres::driver::link {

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

// What a failure says about the connection that met it.
enum class Failure {
  kQuery,               // the statement failed; the connection serves on
  kAuthentication,      // the login was refused: password, role, pg_hba, CONNECT privilege
  kNoDatabase,          // the database does not exist
  kTooManyConnections,  // the server or the role has no slot left
  kUnavailable,         // the server is shutting down or starting, unreachable, or the connection was lost
};

// A connection that could not be made, or was lost: libpq's text, and the
// server's SQLSTATE when it sent one.
struct ConnectionFailure {
  Failure kind = Failure::kUnavailable;
  std::string code;
  std::string message;
  [[nodiscard]] std::string Text() const { return message; }
};

// The class of a server's SQLSTATE; kQuery for the codes of statements.
Failure ClassifyCode(std::string_view sqlstate);

// The class of any failure of the driver: a ConnectionFailure or a server
// error in the chain; kQuery for everything else.
Failure Classify(const core::Error& err);

// A connection failure as callers see it.
inline bool ConnectionLevel(Failure f) { return f != Failure::kQuery; }
// A refusal that says the fields themselves no longer log in.
inline bool FieldsRefused(Failure f) { return f == Failure::kAuthentication || f == Failure::kNoDatabase; }

// The failure of a connection set-up that ran with verbose errors: the
// server's SQLSTATE is read out of libpq's message, and the message is given
// in its default form.
core::Error ConnectError(const PGconn* conn);

// Libpq's verbose text of a set-up failure in its default form; `code` gets
// the last SQLSTATE in it (empty when the server sent none).
std::string DefaultFormOfVerbose(std::string_view verbose, std::string& code);

}  // namespace dbpg::postgres::driver::link
