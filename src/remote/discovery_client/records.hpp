/*
 * Plain data types for registering a module, looking modules up and listing them. A JsonFields
 * overload ties the JSON names of a record to its members, so the two can differ; Request is
 * written by its own WriteJson instead, and RequestList has no JSON form here. Access rights nest:
 * a RoleModel holds groups, and a group holds rights.
 */
#pragma once
// Records exchanged with the service-discovery registry.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "wire/types/field_info.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::remote::discovery_client {

using ModuleType = std::string;

// One right: a numeric code, with its name given as a list of language labels.
struct RoleModelRight {
  wire::types::List<wire::types::LabelLanguage> Name;
  std::int64_t Code = 0;
};
// The tag argument carries only the type, so the list can be had at compile time without a record.
// Keeping the overload in the record's namespace lets argument-dependent lookup find it.
constexpr auto JsonFields(std::type_identity<RoleModelRight>) {
  return std::tuple{wire::types::Field("name", &RoleModelRight::Name),
                    wire::types::Field("code", &RoleModelRight::Code)};
}

struct RoleModelGroup {
  wire::types::List<wire::types::LabelLanguage> Name;
  wire::types::List<RoleModelRight> Rights;
  // A code of its own beside Rights; nothing here requires it to occur in that list.
  std::int64_t FullAccessRightCode = 0;
};
constexpr auto JsonFields(std::type_identity<RoleModelGroup>) {
  return std::tuple{wire::types::Field("name", &RoleModelGroup::Name),
                    wire::types::Field("rights", &RoleModelGroup::Rights),
                    wire::types::Field("full_access_right_code", &RoleModelGroup::FullAccessRightCode)};
}

// The access rights a module declares.
struct RoleModel {
  wire::types::List<wire::types::LabelLanguage> Name;
  wire::types::List<RoleModelGroup> Groups;
  // This list and the two below hold bare codes, not RoleModelRight entries, so renumbering a
  // right means changing them as well.
  wire::types::List<std::int64_t> DefaultAdministratorCodes;
  wire::types::List<std::int64_t> DefaultAnalyticCodes;
  wire::types::List<std::int64_t> DefaultUserCodes;
  bool ModuleAccess = false;
};
constexpr auto JsonFields(std::type_identity<RoleModel>) {
  return std::tuple{wire::types::Field("name", &RoleModel::Name),
                    wire::types::Field("groups", &RoleModel::Groups),
                    wire::types::Field("default_administrator_codes", &RoleModel::DefaultAdministratorCodes),
                    wire::types::Field("default_analytic_codes", &RoleModel::DefaultAnalyticCodes),
                    wire::types::Field("default_user_codes", &RoleModel::DefaultUserCodes),
                    wire::types::Field("module_access", &RoleModel::ModuleAccess)};
}

// Body of a registration; "role_model" is left out when there is none.
struct Request {
  std::string FrontURL;
  std::string BackURL;
  std::string Version;
  std::string Name;
  std::string DisplayName;
  // ModuleType is an alias of std::string, so the compiler does not notice when it is swapped with
  // a neighbouring string.
  ModuleType Type;
  // The type is qualified because the member has the same name, which would otherwise change its
  // meaning inside the struct.
  std::optional<discovery_client::RoleModel> RoleModel;
};
void WriteJson(wire::types::JsonWriter& w, const Request& r);

// Answer to a registration.
struct Response {
  std::uint64_t ID = 0;
};
constexpr auto JsonFields(std::type_identity<Response>) {
  // The id arrives under "uuid" here but under "id" in ResponseDiscovery; both are read as
  // unsigned 64-bit numbers.
  return std::tuple{wire::types::Field("uuid", &Response::ID)};
}

// One registered module.
struct ResponseDiscovery {
  std::uint64_t ID = 0;
  std::string FrontURL;
  std::string BackURL;
  std::string Version;
  std::string Name;
  std::string DisplayName;
  ModuleType Type;
  bool Status = false;
  // Not optional, unlike in Request, so a missing role model cannot be told from an empty one
  // after reading.
  discovery_client::RoleModel RoleModel;
  std::string CreateDate;  // RFC 3339
  std::string UpdateDate;  // RFC 3339
};
constexpr auto JsonFields(std::type_identity<ResponseDiscovery>) {
  return std::tuple{wire::types::Field("id", &ResponseDiscovery::ID),
                    wire::types::Field("front_url", &ResponseDiscovery::FrontURL),
                    wire::types::Field("back_url", &ResponseDiscovery::BackURL),
                    wire::types::Field("version", &ResponseDiscovery::Version),
                    wire::types::Field("name", &ResponseDiscovery::Name),
                    wire::types::Field("display_name", &ResponseDiscovery::DisplayName),
                    wire::types::Field("type", &ResponseDiscovery::Type),
                    wire::types::Field("status", &ResponseDiscovery::Status),
                    wire::types::Field("role_model", &ResponseDiscovery::RoleModel),
                    wire::types::Field("create_date", &ResponseDiscovery::CreateDate),
                    wire::types::Field("update_date", &ResponseDiscovery::UpdateDate)};
}

struct ResponseDiscoveryList {
  wire::types::List<ResponseDiscovery> Rows;
  std::int64_t Count = 0;
};
// Count is read from "total", so the member name is no guide to the JSON key.
constexpr auto JsonFields(std::type_identity<ResponseDiscoveryList>) {
  return std::tuple{wire::types::Field("rows", &ResponseDiscoveryList::Rows),
                    wire::types::Field("total", &ResponseDiscoveryList::Count)};
}

// Filter of a registry listing, sent as query parameters.
struct RequestList {
  std::int64_t Offset = 0;
  std::int64_t Limit = 0;
  std::string OrderBy;
  std::string OrderDirection;
  std::vector<ModuleType> Type;
  // Three states: unset is distinct from false, so a listing can leave this filter open or ask for
  // either value.
  std::optional<bool> HasFrontUrl;
};

}  // namespace dbpg::remote::discovery_client
