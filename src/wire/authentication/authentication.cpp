/*
 * Looks up the calling user's identity in a context and can return it in base64 form; without an
 * identity the results are nullptr and an empty string.
 */
#include "wire/authentication/authentication.hpp"

#include <stdexcept>

namespace dbpg::wire::authentication {

const types::AuthenticationInfo* MustGetAuthenticatedInfo(const core::Context& ctx) {
  // Tested first so that absence is not mistaken for the type error below.
  if (!ctx.HasValue(types::kAuthenticationInfoKey)) return nullptr;
  const auto* info = ctx.Value<types::AuthenticationInfo>(types::kAuthenticationInfoKey);
  if (info == nullptr) throw std::logic_error("authentication: value under \"authenticationInfo\" has another type");
  return info;
}

std::string MustGetAuthenticatedInfoAsBase64(const core::Context& ctx) {
  const auto* info = MustGetAuthenticatedInfo(ctx);
  return info ? info->ToBase64() : std::string();
}

}  // namespace dbpg::wire::authentication
