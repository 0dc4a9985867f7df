#pragma once
// Reading the identity of the calling user from a request context.

#include <string>

#include "core/context.hpp"
#include "wire/types/authentication_info.hpp"

namespace dbpg::wire::authentication {

// The identity stored in ctx, or nullptr. A value of another type under the
// key is a programming error (std::logic_error).
const types::AuthenticationInfo* MustGetAuthenticatedInfo(const core::Context& ctx);

// ToBase64 of the stored identity, or "" when there is none.
std::string MustGetAuthenticatedInfoAsBase64(const core::Context& ctx);

}  // namespace dbpg::wire::authentication
