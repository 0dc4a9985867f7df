#pragma once
// Validation rules as the validator applies them to one field: the field is
// seen through a Subject that tells its kind and value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace dbpg::rest_service {

struct Subject {
  enum class Kind { kText, kSigned, kUnsigned, kFloat, kBool, kList, kOther };
  Kind kind = Kind::kOther;
  bool present = true;  // false for an absent optional or list
  std::string_view text;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  bool b = false;
  std::size_t length = 0;  // items of a list
};

// Whether the subject passes rule `tag` with parameter `param` ("gt", "0").
// An unknown rule or an unreadable parameter is an error.
core::Result<bool> CheckRule(std::string_view tag, std::string_view param, const Subject& s);

// Letters, digits, "." and "_"; at least one character.
bool IsCustomUsername(std::string_view s);
// Letters, digits and "!$#%@"; at least one character.
bool IsCustomPassword(std::string_view s);

}  // namespace dbpg::rest_service
