/*
 * Sorts database type names into base types and tells which types are excluded, by looking them up
 * in two fixed tables that are built on first use and never changed afterwards.
 */
#include "postgres/service/type_tables.hpp"

#include <initializer_list>
#include <set>
#include <string>
#include <unordered_map>

namespace dbpg::postgres::service {

namespace {

using BaseTypeMap = std::unordered_map<std::string, wire::types::ColumnType>;

// A name that is already in the map keeps its first base type, because emplace does not overwrite.
void addArray(BaseTypeMap& map, std::initializer_list<const char*> names, wire::types::ColumnType base) {
  for (const char* name : names) map.emplace(name, base);
}

// "790" is money and "1266" time with time zone: the driver names them by OID.
BaseTypeMap buildBaseTypeMap() {
  BaseTypeMap map;
  addArray(map, {"FLOAT8", "FLOAT4", "INT8", "INT4", "INT2", "NUMERIC", "790"}, wire::types::ColumnTypeNumber);
  addArray(map, {"DATE", "TIMESTAMP", "TIMESTAMPTZ", "TIME", "1266"}, wire::types::ColumnTypeDate);
  addArray(map, {"BOOL"}, wire::types::ColumnTypeBoolean);
  return map;
}

const BaseTypeMap& BaseTypes() {
  static const BaseTypeMap map = buildBaseTypeMap();
  return map;
}

// std::less<> lets contains take a string_view without building a string.
const std::set<std::string, std::less<>>& ExcludedTypes() {
  static const std::set<std::string, std::less<>> set = {"BYTEA", "JSONB"};
  return set;
}

}  // namespace

wire::types::ColumnType DetectBaseType(std::string_view type_name) {
  const auto& map = BaseTypes();
  // This map has no such lookup, hence the copy. Case counts: "INT4" is a number, "int4" falls
  // back to string.
  auto it = map.find(std::string(type_name));
  return it == map.end() ? wire::types::ColumnTypeString : it->second;
}

bool ExcludeType(std::string_view type_name) { return ExcludedTypes().contains(type_name); }

}  // namespace dbpg::postgres::service
