#pragma once
// Statements a read-only session refuses before sending them. Its settings
// make the statement's transaction read-only, but a procedure (CALL) or a DO
// block may commit that transaction and write in the next one, which no
// setting of ours covers.

#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace dbpg::postgres::driver::session {

// The refusal of `sql` in a read-only session, as the server words a write
// there (SQLSTATE 25006); nullopt when it may run.
std::optional<core::Error> ReadOnlyRefusal(std::string_view sql);

}  // namespace dbpg::postgres::driver::session
