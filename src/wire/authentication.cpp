/*
 * Encodes a caller's identity as base64 of its JSON form and looks that identity up in a context,
 * where a missing identity is a normal result and not an error.
 */
#include "wire/authentication.hpp"

#include <stdexcept>

#include "wire/json_codec.hpp"

namespace dbpg::types {

std::string AuthenticationInfo::ToBase64() const {
  std::string json;
  // Integers, text and a boolean cannot fail to encode.
  (void)EncodeTo(json, *this);
  return Base64Encode(json);
}

}  // namespace dbpg::types

namespace dbpg::authentication {

const types::AuthenticationInfo* MustGetAuthenticatedInfo(const core::Context& ctx) {
  if (!ctx.HasValue(types::kAuthenticationInfoKey)) return nullptr;
  const auto* info = ctx.Value<types::AuthenticationInfo>(types::kAuthenticationInfoKey);
  // HasValue has already ruled out a missing key, so null here means a type mismatch.
  if (info == nullptr) throw std::logic_error("authentication: value under \"authenticationInfo\" has another type");
  return info;
}

std::string MustGetAuthenticatedInfoAsBase64(const core::Context& ctx) {
  const auto* info = MustGetAuthenticatedInfo(ctx);
  return info ? info->ToBase64() : std::string();
}

}  // namespace dbpg::authentication
