#pragma once
// The identity of the calling user as platform services pass it around.

#include <cstdint>
#include <string>
#include <tuple>

#include "wire/types/json_fields.hpp"

namespace dbpg::wire::types {

struct AuthenticationInfo {
  std::uint64_t Id = 0;
  std::string Username;
  bool Shared = false;

  // The record as JSON (id, username, shared), then standard Base64 with padding.
  [[nodiscard]] std::string ToBase64() const;
  friend bool operator==(const AuthenticationInfo&, const AuthenticationInfo&) = default;
};
constexpr auto JsonFields(std::type_identity<AuthenticationInfo>) {
  return std::tuple{Field("id", &AuthenticationInfo::Id), Field("username", &AuthenticationInfo::Username),
                    Field("shared", &AuthenticationInfo::Shared)};
}

// Context key under which the identity is stored.
inline constexpr const char* kAuthenticationInfoKey = "authenticationInfo";

}  // namespace dbpg::wire::types
