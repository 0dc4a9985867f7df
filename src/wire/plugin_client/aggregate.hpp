/*
 * Defines the request and response bodies of two aggregate calls and their mapping to JSON. Each
 * struct is paired with a JsonFields overload that ties JSON names to member pointers; the
 * type_identity argument selects the overload by type, without an object. A member added to a
 * struct needs an entry in the matching tuple as well, or it has no JSON name.
 */
#pragma once
// Bodies and answers of aggregate and count-aggregate.

#include <cstdint>
#include <tuple>

#include "wire/plugin_client/data_type.hpp"
#include "wire/types/field_info.hpp"
#include "wire/types/rule.hpp"

namespace dbpg::wire::plugin_client {

struct GetAggregateRequest {
  types::List<types::FieldValue> ConnectFields;
  types::List<types::Rule> RuleGroup;
  friend bool operator==(const GetAggregateRequest&, const GetAggregateRequest&) = default;
};
constexpr auto JsonFields(std::type_identity<GetAggregateRequest>) {
  return std::tuple{types::Field("connect_fields", &GetAggregateRequest::ConnectFields),
                    types::Field("rule_group", &GetAggregateRequest::RuleGroup)};
}

struct GetAggregateResponse {
  types::List<Row> Rows;
  friend bool operator==(const GetAggregateResponse&, const GetAggregateResponse&) = default;
};
constexpr auto JsonFields(std::type_identity<GetAggregateResponse>) {
  return std::tuple{types::Field("rows", &GetAggregateResponse::Rows)};
}

// Has the same members and JSON names as GetAggregateRequest but is a separate type, so a change
// to one does not carry over to the other.
struct CountAggregateRequest {
  types::List<types::FieldValue> ConnectFields;
  types::List<types::Rule> RuleGroup;
  friend bool operator==(const CountAggregateRequest&, const CountAggregateRequest&) = default;
};
constexpr auto JsonFields(std::type_identity<CountAggregateRequest>) {
  return std::tuple{types::Field("connect_fields", &CountAggregateRequest::ConnectFields),
                    types::Field("rule_group", &CountAggregateRequest::RuleGroup)};
}

struct CountAggregateResponse {
  std::int64_t Total = 0;
  friend bool operator==(const CountAggregateResponse&, const CountAggregateResponse&) = default;
};
constexpr auto JsonFields(std::type_identity<CountAggregateResponse>) {
  return std::tuple{types::Field("total", &CountAggregateResponse::Total)};
}

}  // namespace dbpg::wire::plugin_client
