#pragma once
// Translation of PostgreSQL server errors into client-facing service errors.

#include "core/error.hpp"
#include "postgres/driver/link/server_error.hpp"

namespace dbpg::postgres::use_case {

// None for none; a ServiceError for an error that holds a server error (a
// syntax error becomes a validation error keyed "query"); otherwise `err`.
core::Error parseError(const core::Error& err);

core::Error parsePgError(const driver::link::ServerError& pg);

// A failure that met a connection (set-up, login, connection limit, a
// connection lost) answered as a failed connect, whichever statement met
// it; any other error unchanged.
core::Error translateConnection(const core::Error& err);

}  // namespace dbpg::postgres::use_case
