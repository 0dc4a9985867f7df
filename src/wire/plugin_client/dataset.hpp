/*
 * Describes the bodies and answers of two exchanges, listing datasets and showing one dataset's
 * table, as plain records. A JsonFields overload beside each record binds JSON keys to its
 * members. That overload is found by argument-dependent lookup through the record type inside
 * std::type_identity, so the two must stay in the same namespace.
 */
#pragma once
// Dataset list and dataset table: bodies and answers of sources that offer them.

#include <cstdint>
#include <string>
#include <tuple>

#include "wire/plugin_client/data_type.hpp"
#include "wire/types/field_info.hpp"
#include "wire/types/result_dataset_list.hpp"

namespace dbpg::wire::plugin_client {

// The only request whose keys are in camel case.
struct DatasetListRequest {
  types::List<types::FieldValue> ConnectFields;
  types::List<types::FieldValue> QueryFields;
  friend bool operator==(const DatasetListRequest&, const DatasetListRequest&) = default;
};
// DatasetTableRequest has members of the same names and types but spells its keys connect_fields
// and query_fields; sharing one description between the two would change the keys of one request.
constexpr auto JsonFields(std::type_identity<DatasetListRequest>) {
  return std::tuple{types::Field("connectFields", &DatasetListRequest::ConnectFields),
                    types::Field("queryFields", &DatasetListRequest::QueryFields)};
}

struct DatasetListResponse {
  types::List<types::ResultDatasetList> Rows;
  std::int64_t Total = 0;
  friend bool operator==(const DatasetListResponse&, const DatasetListResponse&) = default;
};
constexpr auto JsonFields(std::type_identity<DatasetListResponse>) {
  return std::tuple{types::Field("rows", &DatasetListResponse::Rows),
                    types::Field("total", &DatasetListResponse::Total)};
}

struct DatasetTableRequest {
  types::List<types::FieldValue> ConnectFields;
  types::List<types::FieldValue> QueryFields;
  friend bool operator==(const DatasetTableRequest&, const DatasetTableRequest&) = default;
};
constexpr auto JsonFields(std::type_identity<DatasetTableRequest>) {
  return std::tuple{types::Field("connect_fields", &DatasetTableRequest::ConnectFields),
                    types::Field("query_fields", &DatasetTableRequest::QueryFields)};
}

struct TableColumn {
  std::string Key;
  types::List<types::LabelLanguage> Labels;
  friend bool operator==(const TableColumn&, const TableColumn&) = default;
};
constexpr auto JsonFields(std::type_identity<TableColumn>) {
  return std::tuple{types::Field("key", &TableColumn::Key), types::Field("labels", &TableColumn::Labels)};
}

struct DatasetTableResponse {
  types::List<TableColumn> Columns;
  // A Row keeps its entries in ascending byte order of the names, so a column Zeta comes before
  // alpha ('Z' is 0x5A, 'a' is 0x61); a different column order has to come from Columns.
  types::List<Row> Rows;
  std::int64_t Total = 0;
  friend bool operator==(const DatasetTableResponse&, const DatasetTableResponse&) = default;
};
constexpr auto JsonFields(std::type_identity<DatasetTableResponse>) {
  return std::tuple{types::Field("columns", &DatasetTableResponse::Columns),
                    types::Field("rows", &DatasetTableResponse::Rows),
                    types::Field("total", &DatasetTableResponse::Total)};
}

}  // namespace dbpg::wire::plugin_client
