/*
 * Asks for a page of tables and answers with a tree: the response holds tables, and each table
 * holds its columns. Every level is its own record with its own JsonFields overload, declared from
 * the innermost outwards because a list member names the record it holds.
 */
#pragma once
// Body and answer of table-list.

#include <cstdint>
#include <string>
#include <tuple>

#include "wire/types/field_info.hpp"

namespace dbpg::wire::plugin_client {

struct TableListRequest {
  types::List<types::FieldValue> ConnectFields;
  // Offset comes before Limit here, the reverse of GetRowsRequest, and both have the same type.
  // With positional initialisation {fields, 50, 100} means offset 50 and limit 100, while the same
  // two numbers in GetRowsRequest would mean limit 50 and offset 100.
  std::int64_t Offset = 0;
  std::int64_t Limit = 0;
  friend bool operator==(const TableListRequest&, const TableListRequest&) = default;
};
constexpr auto JsonFields(std::type_identity<TableListRequest>) {
  return std::tuple{types::Field("connect_fields", &TableListRequest::ConnectFields),
                    types::Field("offset", &TableListRequest::Offset), types::Field("limit", &TableListRequest::Limit)};
}

struct TableListResponseTableColumn {
  std::string Name;
  // Plain text with no ColumnType beside it, unlike ColumnInfo, which carries both.
  std::string Type;
  friend bool operator==(const TableListResponseTableColumn&, const TableListResponseTableColumn&) = default;
};
constexpr auto JsonFields(std::type_identity<TableListResponseTableColumn>) {
  return std::tuple{types::Field("name", &TableListResponseTableColumn::Name),
                    types::Field("type", &TableListResponseTableColumn::Type)};
}

struct TableListResponseTable {
  std::string Name;
  // The JSON key is "scheme", spelled like the member.
  std::string Scheme;
  types::List<TableListResponseTableColumn> Columns;
  friend bool operator==(const TableListResponseTable&, const TableListResponseTable&) = default;
};
constexpr auto JsonFields(std::type_identity<TableListResponseTable>) {
  return std::tuple{types::Field("name", &TableListResponseTable::Name),
                    types::Field("scheme", &TableListResponseTable::Scheme),
                    types::Field("columns", &TableListResponseTable::Columns)};
}

struct TableListResponse {
  types::List<TableListResponseTable> Rows;
  std::int64_t Total = 0;
  friend bool operator==(const TableListResponse&, const TableListResponse&) = default;
};
constexpr auto JsonFields(std::type_identity<TableListResponse>) {
  return std::tuple{types::Field("rows", &TableListResponse::Rows), types::Field("total", &TableListResponse::Total)};
}

}  // namespace dbpg::wire::plugin_client
