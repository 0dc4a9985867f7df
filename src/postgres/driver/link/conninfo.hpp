#pragma once
// Checks of a connection URL before it is used.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dbpg::postgres::driver::link {

// Fails with "cannot parse `<masked url>`: reason" when the URL cannot be
// parsed or names a port that is not a number. Makes no connection.
core::Result<void> CheckConnString(const std::string& url);

}  // namespace dbpg::postgres::driver::link
