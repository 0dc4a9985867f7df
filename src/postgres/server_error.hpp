#pragma once
// An error reported by the PostgreSQL server, kept as a typed payload so that
// callers can translate it by SQLSTATE.

#include <string>

#include <libpq-fe.h>

#include "core/error.hpp"

namespace dbpg::postgres {

struct ServerError {
  std::string Severity;  // for example "ERROR"
  std::string Code;      // SQLSTATE, five characters
  std::string Message;   // primary message
  std::string Detail;
  std::string Hint;

  // "SEVERITY: message (SQLSTATE xxxxx)"
  [[nodiscard]] std::string Text() const { return Severity + ": " + Message + " (SQLSTATE " + Code + ")"; }
};

// The error of a failed result: a ServerError payload when the server sent
// one, otherwise a plain error with libpq's message.
core::Error ErrorFromResult(const PGresult* result);

// libpq's last error message on the connection, without the trailing newline.
std::string ConnectionMessage(const PGconn* conn);

}  // namespace dbpg::postgres
