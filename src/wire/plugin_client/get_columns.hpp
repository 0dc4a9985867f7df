/*
 * Takes the entered connection and query values to get-columns and brings back column
 * descriptions, as two plain records whose JsonFields overloads name the keys.
 */
#pragma once
// Body and answer of get-columns.

#include <optional>
#include <tuple>

#include "wire/types/column_info.hpp"
#include "wire/types/enums.hpp"
#include "wire/types/field_info.hpp"

namespace dbpg::wire::plugin_client {

struct GetColumnsRequest {
  types::List<types::FieldValue> ConnectFields;
  types::List<types::FieldValue> QueryFields;
  friend bool operator==(const GetColumnsRequest&, const GetColumnsRequest&) = default;
};
constexpr auto JsonFields(std::type_identity<GetColumnsRequest>) {
  return std::tuple{types::Field("connect_fields", &GetColumnsRequest::ConnectFields),
                    types::Field("query_fields", &GetColumnsRequest::QueryFields)};
}

struct GetColumnsResponse {
  types::List<types::ColumnInfo> Columns;
  // The optional keeps "no value" apart from a real one: a bare ProgressType{} would be 0, which
  // is neither ProgressTypeBytes (1) nor ProgressTypeRows (2).
  std::optional<types::ProgressType> ProgressType;  // reserved; left absent
  friend bool operator==(const GetColumnsResponse&, const GetColumnsResponse&) = default;
};
constexpr auto JsonFields(std::type_identity<GetColumnsResponse>) {
  return std::tuple{types::Field("columns", &GetColumnsResponse::Columns),
                    types::Field("progress_type", &GetColumnsResponse::ProgressType)};
}

}  // namespace dbpg::wire::plugin_client
