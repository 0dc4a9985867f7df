#pragma once
// Checks of a connection URL before it is used, and its safe display form.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dbpg::postgres {

// Shown in place of a password in any text that quotes a connection URL.
inline constexpr std::string_view kPasswordMask = "xxxxx";

// The URL with its password replaced by kPasswordMask.
std::string MaskPassword(std::string_view url);

// Fails with "cannot parse `<masked url>`: reason" when the URL cannot be
// parsed, names a port that is not a number, or sets connection options
// beyond user, password, host, port, database and client encoding (host and
// port are not escaped, so such options can only come from those fields).
core::Result<void> CheckConnString(const std::string& url);

}  // namespace dbpg::postgres
