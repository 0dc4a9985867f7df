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
// parsed or names a port that is not a number. Makes no connection.
core::Result<void> CheckConnString(const std::string& url);

}  // namespace dbpg::postgres
