#pragma once
// Nested maps of settings: built from a record, merged layer over layer and
// searched by dotted key without regard to case.

#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "config/setting.hpp"
#include "core/error.hpp"

namespace dbpg::config {

// The record's values under their keys; a dotted key becomes nested objects.
// With `mask_secrets`, non-empty secret values are replaced by kSecretMask.
[[nodiscard]] boost::json::object ToMap(Record& record, bool mask_secrets);

inline constexpr std::string_view kSecretMask = "******";

// A copy with every key in lower case, at every level.
[[nodiscard]] boost::json::object LowerKeys(const boost::json::object& map);

// Objects merge member by member; scalars and arrays replace.
void DeepMerge(boost::json::object& base, const boost::json::object& over);

// The value under a dotted lower-case key, or nullptr when absent. Fails when
// a step on the way is not an object.
[[nodiscard]] core::Result<const boost::json::value*> Lookup(const boost::json::object& map, std::string_view key);

}  // namespace dbpg::config
