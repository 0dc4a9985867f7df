#pragma once
// The identity of the calling user as platform services pass it around.

#include <cstdint>
#include <string>

namespace dbpg::types {

struct AuthenticationInfo {
  std::uint64_t Id = 0;
  std::string Username;
  bool Shared = false;
};

// Context key under which the identity is stored.
inline constexpr const char* kAuthenticationInfoKey = "authenticationInfo";

}  // namespace dbpg::types
