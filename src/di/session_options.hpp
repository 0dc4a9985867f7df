#pragma once
// What every statement's settings carry from the database.* settings.

#include "config/config.hpp"
#include "postgres/driver/link/session_setup.hpp"

namespace dbpg::di {

// Read-only statements and the statement timeout of `cfg` (within what the
// server accepts).
postgres::driver::link::SessionOptions SessionOptionsOf(const config::Config& cfg);

}  // namespace dbpg::di
