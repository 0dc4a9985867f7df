/*
 * Keeps header fields as a plain list scanned from the front, so that order and repeated names
 * survive Add and a lookup costs one pass.
 */
#include "remote/http_message.hpp"

#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>

namespace dbpg::remote {

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (boost::algorithm::iequals(k, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return boost::algorithm::iequals(f.first, name); });
}

void Headers::Set(std::string name, std::string value) {
  // Erasing comes before name is moved from; the new field goes to the end of the list, not to the
  // old place.
  std::erase_if(fields_, [&](const auto& f) { return boost::algorithm::iequals(f.first, name); });
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

}  // namespace dbpg::remote
