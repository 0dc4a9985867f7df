/*
 * Defines bodies that carry connection fields, and the DSN answer, each with a JsonFields overload
 * that names its members in JSON; struct and tuple have to change together.
 */
#pragma once
// Bodies of check-connection and get-dsn.

#include <string>
#include <tuple>

#include "wire/types/field_info.hpp"

namespace dbpg::wire::plugin_client {

struct ConnectRequest {
  types::List<types::FieldValue> ConnectFields;
  friend bool operator==(const ConnectRequest&, const ConnectRequest&) = default;
};
// type_identity carries only the type, so this overload can be chosen without building a
// ConnectRequest.
constexpr auto JsonFields(std::type_identity<ConnectRequest>) {
  return std::tuple{types::Field("connect_fields", &ConnectRequest::ConnectFields)};
}

struct GetDSNRequest {
  types::List<types::FieldValue> ConnectFields;
  friend bool operator==(const GetDSNRequest&, const GetDSNRequest&) = default;
};
constexpr auto JsonFields(std::type_identity<GetDSNRequest>) {
  return std::tuple{types::Field("connect_fields", &GetDSNRequest::ConnectFields)};
}

struct GetDSNResponse {
  std::string DSN;
  friend bool operator==(const GetDSNResponse&, const GetDSNResponse&) = default;
};
// The JSON name is upper case "DSN", unlike "connect_fields" in the requests.
constexpr auto JsonFields(std::type_identity<GetDSNResponse>) {
  return std::tuple{types::Field("DSN", &GetDSNResponse::DSN)};
}

}  // namespace dbpg::wire::plugin_client
