#pragma once
// Records exchanged with the service-discovery registry.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "wire/field_info.hpp"
#include "wire/json_codec.hpp"

namespace dbpg::discovery_client {

using ModuleType = std::string;

struct RoleModelRight {
  types::List<types::LabelLanguage> Name;
  std::int64_t Code = 0;
};
constexpr auto JsonFields(std::type_identity<RoleModelRight>) {
  return std::tuple{types::Field("name", &RoleModelRight::Name), types::Field("code", &RoleModelRight::Code)};
}

struct RoleModelGroup {
  types::List<types::LabelLanguage> Name;
  types::List<RoleModelRight> Rights;
  std::int64_t FullAccessRightCode = 0;
};
constexpr auto JsonFields(std::type_identity<RoleModelGroup>) {
  return std::tuple{types::Field("name", &RoleModelGroup::Name), types::Field("rights", &RoleModelGroup::Rights),
                    types::Field("full_access_right_code", &RoleModelGroup::FullAccessRightCode)};
}

// The access rights a module declares.
struct RoleModel {
  types::List<types::LabelLanguage> Name;
  types::List<RoleModelGroup> Groups;
  types::List<std::int64_t> DefaultAdministratorCodes;
  types::List<std::int64_t> DefaultAnalyticCodes;
  types::List<std::int64_t> DefaultUserCodes;
  bool ModuleAccess = false;
};
constexpr auto JsonFields(std::type_identity<RoleModel>) {
  return std::tuple{types::Field("name", &RoleModel::Name),
                    types::Field("groups", &RoleModel::Groups),
                    types::Field("default_administrator_codes", &RoleModel::DefaultAdministratorCodes),
                    types::Field("default_analytic_codes", &RoleModel::DefaultAnalyticCodes),
                    types::Field("default_user_codes", &RoleModel::DefaultUserCodes),
                    types::Field("module_access", &RoleModel::ModuleAccess)};
}

// Body of a registration; "role_model" is left out when there is none.
struct Request {
  std::string FrontURL;
  std::string BackURL;
  std::string Version;
  std::string Name;
  std::string DisplayName;
  ModuleType Type;
  std::optional<discovery_client::RoleModel> RoleModel;
};
void WriteJson(types::JsonWriter& w, const Request& r);

// Answer to a registration.
struct Response {
  std::uint64_t ID = 0;
};
constexpr auto JsonFields(std::type_identity<Response>) { return std::tuple{types::Field("uuid", &Response::ID)}; }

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
  discovery_client::RoleModel RoleModel;
  std::string CreateDate;  // RFC 3339
  std::string UpdateDate;  // RFC 3339
};
constexpr auto JsonFields(std::type_identity<ResponseDiscovery>) {
  return std::tuple{types::Field("id", &ResponseDiscovery::ID),
                    types::Field("front_url", &ResponseDiscovery::FrontURL),
                    types::Field("back_url", &ResponseDiscovery::BackURL),
                    types::Field("version", &ResponseDiscovery::Version),
                    types::Field("name", &ResponseDiscovery::Name),
                    types::Field("display_name", &ResponseDiscovery::DisplayName),
                    types::Field("type", &ResponseDiscovery::Type),
                    types::Field("status", &ResponseDiscovery::Status),
                    types::Field("role_model", &ResponseDiscovery::RoleModel),
                    types::Field("create_date", &ResponseDiscovery::CreateDate),
                    types::Field("update_date", &ResponseDiscovery::UpdateDate)};
}

struct ResponseDiscoveryList {
  types::List<ResponseDiscovery> Rows;
  std::int64_t Count = 0;
};
constexpr auto JsonFields(std::type_identity<ResponseDiscoveryList>) {
  return std::tuple{types::Field("rows", &ResponseDiscoveryList::Rows),
                    types::Field("total", &ResponseDiscoveryList::Count)};
}

// Filter of a registry listing, sent as query parameters.
struct RequestList {
  std::int64_t Offset = 0;
  std::int64_t Limit = 0;
  std::string OrderBy;
  std::string OrderDirection;
  std::vector<ModuleType> Type;
  std::optional<bool> HasFrontUrl;
};

}  // namespace dbpg::discovery_client
