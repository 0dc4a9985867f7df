#pragma once
// Lenient conversion between loader values and typed members: text becomes
// numbers and booleans, numbers become text, anything out of range fails.

#include <boost/json/value.hpp>

#include "config/setting.hpp"
#include "core/error.hpp"

namespace dbpg::config {

// Stores `value` into the member behind `setting`. Null leaves it unchanged.
[[nodiscard]] core::Result<void> Assign(const Setting& setting, const boost::json::value& value);

// The member's current value (an empty object for EmptyObject).
[[nodiscard]] boost::json::value Current(const Setting& setting);

}  // namespace dbpg::config
