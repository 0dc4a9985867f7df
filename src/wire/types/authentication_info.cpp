#include "wire/types/authentication_info.hpp"

#include "wire/types/json_codec.hpp"

namespace dbpg::wire::types {

std::string AuthenticationInfo::ToBase64() const {
  std::string json;
  // Integers, text and a boolean cannot fail to encode.
  (void)EncodeTo(json, *this);
  return Base64Encode(json);
}

}  // namespace dbpg::wire::types
