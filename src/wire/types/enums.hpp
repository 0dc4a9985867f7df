/*
 * Defines the numbers and texts that the wire records use for kinds, orders and views. Each
 * integer kind has a fixed underlying type, so every value of that type is a valid value of the
 * enum, named or not; a switch over one therefore needs a path for other numbers. Text kinds are
 * aliases of std::string with named constants beside them, so the compiler does not check their
 * spelling.
 */
#pragma once
// Enumerations of the wire model. Values outside the named sets are carried
// through unchanged, so integer kinds are open enums and text kinds are text.

#include <cstdint>
#include <string>

namespace dbpg::wire::types {

// The string kind is 0, so a zero-initialised ColumnType means string; a number such as 7 can be
// held and passed on without having a name.
enum ColumnType : std::int64_t {
  ColumnTypeString = 0,
  ColumnTypeNumber = 1,
  ColumnTypeDate = 2,
  ColumnTypeBoolean = 3,
};

// Named values start at 1, so a zero-initialised SortOrder matches neither; the underlying type
// holds -128 to 127.
enum SortOrder : std::int8_t {
  SortOrderAsc = 1,
  SortOrderDesc = 2,
};

enum ProgressType : std::int8_t {
  ProgressTypeBytes = 1,
  ProgressTypeRows = 2,
};

enum PluginQueryView : std::int64_t {
  PluginQueryViewFields = 0,
  PluginQueryViewFile = 1,
  PluginQueryViewList = 2,
  PluginQueryViewMultiList = 3,
  PluginQueryViewPaginatedList = 4,
  PluginQueryViewTable = 5,
};

using PluginType = std::string;
// These constants are arrays: comparing one with a std::string compares the text, but comparing
// two of them with == compares addresses.
inline constexpr const char PluginTypeSource[] = "source";
inline constexpr const char PluginTypeDataset[] = "dataset";
inline constexpr const char PluginTypeDataReader[] = "reader";

using PluginFileType = std::string;
// The leading dot is part of the value, so "json" does not match it.
inline constexpr const char PluginFileTypeJson[] = ".json";

using PluginStatus = bool;

using SourceType = std::string;
inline constexpr const char SourceTypeXLS[] = "xls";
inline constexpr const char SourceTypeXML[] = "xml";
inline constexpr const char SourceTypeCSV[] = "csv";
inline constexpr const char SourceTypeJSON[] = "json";
inline constexpr const char SourceTypeMongo[] = "mongo";
inline constexpr const char SourceTypeClickHouse[] = "clickhouse";
inline constexpr const char SourceTypePostgres[] = "postgres";
inline constexpr const char SourceTypeMySql[] = "mysql";
inline constexpr const char SourceTypeSqlServer[] = "sqlserver";
inline constexpr const char SourceTypeBigQuery[] = "bigquery";
inline constexpr const char SourceTypeVertica[] = "vertica";
// A different text from SourceTypeSqlServer ("sqlserver"), so code that compares source types must
// test for each separately.
inline constexpr const char SourceTypeMSSql[] = "mssql";
inline constexpr const char SourceTypeOracle[] = "oracle";
inline constexpr const char SourceTypeVantor[] = "vantor";
inline constexpr const char SourceTypeYDB[] = "ydb";

}  // namespace dbpg::wire::types
