/*
 * Builds, merges and searches the nested objects that hold settings. ToMap expands a record's
 * dotted keys, LowerKeys normalises a layer, DeepMerge lays one layer over another and Lookup
 * walks a dotted path. Merging and lookup compare keys exactly, so ignoring case depends on
 * lower-casing both sides beforehand.
 */
#include "config/tree.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "config/convert.hpp"

namespace json = boost::json;

namespace dbpg::config {

namespace {

std::string LowerKey(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

json::value LowerValue(const json::value& v) {
  // Recurses through arrays as well, so objects inside lists get lower-case keys; string values
  // keep their case.
  if (v.is_object()) return LowerKeys(v.get_object());
  if (!v.is_array()) return v;
  json::array out;
  for (const auto& item : v.get_array()) out.push_back(LowerValue(item));
  return out;
}

// Creates the objects along `key` and returns the slot of its last part.
json::value& Slot(json::object& map, std::string_view key) {
  json::object* at = &map;
  for (auto dot = key.find('.'); dot != std::string_view::npos; dot = key.find('.')) {
    json::value& next = (*at)[key.substr(0, dot)];
    // A slot just created is null and becomes an object here; a scalar already stored under that
    // name is replaced.
    if (!next.is_object()) next = json::object{};
    at = &next.get_object();
    key.remove_prefix(dot + 1);
  }
  return (*at)[key];
}

bool IsEmptySecret(const json::value& v) { return v.is_string() && v.get_string().empty(); }

}  // namespace

json::object ToMap(Record& record, bool mask_secrets) {
  json::object map;
  for (const Setting& s : record.Settings()) {
    json::value v = Current(s);
    // An empty secret is shown as empty: a mask would suggest one is set.
    if (mask_secrets && s.secret && !IsEmptySecret(v)) v = json::string(kSecretMask);
    // The slot is filled at once, because a later insertion can move the members and leave the
    // reference dangling.
    Slot(map, s.key) = std::move(v);
  }
  return map;
}

json::object LowerKeys(const json::object& map) {
  json::object out;
  // Keys differing only in case collapse into one, and the last one visited wins.
  for (const auto& [k, v] : map) out[LowerKey(k)] = LowerValue(v);
  return out;
}

void DeepMerge(json::object& base, const json::object& over) {
  for (const auto& [k, v] : over) {
    auto it = base.find(k);
    if (it != base.end() && it->value().is_object() && v.is_object()) {
      DeepMerge(it->value().get_object(), v.get_object());
    } else {
      // Also taken when `over` holds null, which then replaces the base value.
      base[k] = v;
    }
  }
}

core::Result<const json::value*> Lookup(const json::object& map, std::string_view key) {
  const json::object* at = &map;
  std::size_t from = 0;
  for (auto dot = key.find('.'); dot != std::string_view::npos; dot = key.find('.', from)) {
    auto it = at->find(key.substr(from, dot - from));
    // A null on the way counts as absent, whereas a null at the final step is returned as a
    // pointer to it.
    if (it == at->end() || it->value().is_null()) return nullptr;
    if (!it->value().is_object()) {
      return core::Fail(fmt::format("'{}' expected a map, got '{}'", key.substr(0, dot),
                                    it->value().is_array() ? "array" : "scalar"));
    }
    at = &it->value().get_object();
    from = dot + 1;
  }
  auto it = at->find(key.substr(from));
  // Points into `map`, so it is valid only while the map lives unchanged.
  return it == at->end() ? nullptr : &it->value();
}

}  // namespace dbpg::config
