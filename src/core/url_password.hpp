#pragma once
// Keeps database passwords out of logs, error texts and response bodies.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace dbpg::core {

// Shown in place of a password.
inline constexpr std::string_view kPasswordMask = "xxxxx";

// Where the password lies in the postgres:// or postgresql:// URL at the start
// of `url`: between the first ":" of its authority and the authority's last
// "@", so a password with a raw "@" is covered whole. begin == end when there
// is none (another scheme, no user information, an empty password).
std::pair<std::size_t, std::size_t> URLPasswordSpan(std::string_view url);

// `text` with the password of every postgres:// or postgresql:// URL in it
// replaced by kPasswordMask.
std::string MaskURLPasswords(std::string_view text);

}  // namespace dbpg::core
