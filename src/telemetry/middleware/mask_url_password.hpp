#pragma once
// Keeps database passwords out of logs.

#include <string>
#include <string_view>

namespace dbpg::middleware {

// text with the password of every postgres:// or postgresql:// URL's user
// information replaced by "xxxxx".
std::string MaskURLPasswords(std::string_view text);

}  // namespace dbpg::middleware
