/*
 * Pairs a paged, sorted query for rows with an answer that holds the rows and a separate count, so
 * the count need not equal the number of rows returned.
 */
#pragma once
// Body and answer of get-rows (one page of rows and the total count).

#include <cstdint>
#include <string>
#include <tuple>

#include "wire/plugin_client/data_type.hpp"
#include "wire/types/enums.hpp"
#include "wire/types/field_info.hpp"

namespace dbpg::wire::plugin_client {

struct GetRowsRequest {
  types::List<types::FieldValue> ConnectFields;
  types::List<types::FieldValue> QueryFields;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
  std::string OrderBy;
  // Starts as 0, which is neither SortOrderAsc (1) nor SortOrderDesc (2), so code that reads it
  // must also handle an order that was not set.
  types::SortOrder SortOrder{};
  friend bool operator==(const GetRowsRequest&, const GetRowsRequest&) = default;
};
constexpr auto JsonFields(std::type_identity<GetRowsRequest>) {
  return std::tuple{types::Field("connect_fields", &GetRowsRequest::ConnectFields),
                    types::Field("query_fields", &GetRowsRequest::QueryFields),
                    types::Field("limit", &GetRowsRequest::Limit),
                    types::Field("offset", &GetRowsRequest::Offset),
                    types::Field("order_by", &GetRowsRequest::OrderBy),
                    types::Field("sort_order", &GetRowsRequest::SortOrder)};
}

struct GetRowsResponse {
  // An absent list and a present but empty one are different values and compare unequal; a default
  // response has the absent one.
  DataType Rows;
  std::int64_t Total = 0;
  // A float cell that holds NaN makes a response unequal even to its own copy, since NaN does not
  // equal itself.
  friend bool operator==(const GetRowsResponse&, const GetRowsResponse&) = default;
};
constexpr auto JsonFields(std::type_identity<GetRowsResponse>) {
  return std::tuple{types::Field("rows", &GetRowsResponse::Rows), types::Field("total", &GetRowsResponse::Total)};
}

}  // namespace dbpg::wire::plugin_client
