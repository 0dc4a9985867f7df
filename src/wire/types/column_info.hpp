#pragma once
// One column of a table or query. Its keys are the declared member names.

#include <string>
#include <tuple>

#include "wire/types/enums.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::wire::types {

struct ColumnInfo {
  std::string Name;
  std::string Path;
  std::string Type;  // database type name as the source reports it
  ColumnType BaseType = ColumnTypeString;
  friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
};
constexpr auto JsonFields(std::type_identity<ColumnInfo>) {
  return std::tuple{Declared("Name", &ColumnInfo::Name), Declared("Path", &ColumnInfo::Path),
                    Declared("Type", &ColumnInfo::Type), Declared("BaseType", &ColumnInfo::BaseType)};
}

}  // namespace dbpg::wire::types
