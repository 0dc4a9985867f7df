#pragma once
// One kind of database that a connector serves, as shown to the user.

#include <string>
#include <tuple>

#include "wire/types/field_info.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::wire::types {

struct DatasourceType {
  std::string Name;
  std::string LogoLink;
  std::string Title;  // when not empty, replaces the connector's displayed name
  List<LabelLanguage> Translation;
  friend bool operator==(const DatasourceType&, const DatasourceType&) = default;
};
constexpr auto JsonFields(std::type_identity<DatasourceType>) {
  return std::tuple{Field("name", &DatasourceType::Name), Field("logo_link", &DatasourceType::LogoLink),
                    Field("title", &DatasourceType::Title), Field("translation", &DatasourceType::Translation)};
}

}  // namespace dbpg::wire::types
