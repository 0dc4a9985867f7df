/*
 * Pairs a plain struct with the compile-time table that binds its members to JSON keys; Next is
 * optional, so an unset flag stays distinct from false.
 */
#pragma once
// One entry of a dataset list.

#include <optional>
#include <string>
#include <tuple>

#include "wire/types/json_codec.hpp"

namespace dbpg::wire::types {

struct ResultDatasetList {
  std::string Id;
  std::string Name;
  std::optional<bool> Next;
  friend bool operator==(const ResultDatasetList&, const ResultDatasetList&) = default;
};
constexpr auto JsonFields(std::type_identity<ResultDatasetList>) {
  return std::tuple{Field("id", &ResultDatasetList::Id), Field("name", &ResultDatasetList::Name),
                    Field("next", &ResultDatasetList::Next)};
}

}  // namespace dbpg::wire::types
