#pragma once
// Body of load-data and the chunks of its stream.

#include <cstdint>
#include <string>
#include <tuple>

#include "wire/plugin_client/data_type.hpp"
#include "wire/types/column_info.hpp"
#include "wire/types/field_info.hpp"

namespace dbpg::wire::plugin_client {

// Largest batch size (`limit`) a load may ask for. Memory does not grow with
// it: rows are written to the client as they are read.
inline constexpr std::int64_t kMaxLoadDataLimit = 1'000'000;

struct LoadDataRequest {
  types::List<types::FieldValue> ConnectFields;
  types::List<types::FieldValue> QueryFields;
  types::List<types::ColumnInfo> Columns;
  std::int64_t Limit = 0;  // batch size; 0 sends every row in the last chunk
  friend bool operator==(const LoadDataRequest&, const LoadDataRequest&) = default;
};
constexpr auto JsonFields(std::type_identity<LoadDataRequest>) {
  return std::tuple{types::Field("connect_fields", &LoadDataRequest::ConnectFields),
                    types::Field("query_fields", &LoadDataRequest::QueryFields),
                    types::Field("columns", &LoadDataRequest::Columns), types::Field("limit", &LoadDataRequest::Limit)};
}

struct DataChunk {
  DataType Data;  // null when the chunk carries no rows
  std::int64_t Progress = 0;
  std::int64_t Total = 0;
  bool Complete = false;
  std::string Error;
  friend bool operator==(const DataChunk&, const DataChunk&) = default;
};
constexpr auto JsonFields(std::type_identity<DataChunk>) {
  return std::tuple{types::Field("data", &DataChunk::Data), types::Field("progress", &DataChunk::Progress),
                    types::Field("total", &DataChunk::Total), types::Field("complete", &DataChunk::Complete),
                    types::Field("error", &DataChunk::Error)};
}

}  // namespace dbpg::wire::plugin_client
