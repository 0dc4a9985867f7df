/*
 * Gathers in one record what the module tells about itself: the kinds of database it serves, its
 * status, and the form fields for connecting and querying. The form parts are the types of
 * field_info.hpp, nested as lists, and JsonFields binds the whole record to its keys.
 */
#pragma once
// The module's self-description, answered by the info route.

#include <string>
#include <tuple>

#include "wire/types/datasource_type.hpp"
#include "wire/types/enums.hpp"
#include "wire/types/field_info.hpp"

namespace dbpg::wire::plugin_client {

struct InfoResponse {
  std::string PluginName;
  types::List<types::DatasourceType> DatasourceTypes;
  std::string Version;
  types::List<types::PluginType> Type;
  std::string SourceType;
  // This type is an alias of std::string, so the compiler does not notice if this value and the
  // SourceType member above are swapped.
  types::SourceType CacheType;
  // Stays false until the code that fills the record sets it, so a default record does not report
  // a true status.
  types::PluginStatus Status = false;
  types::List<types::FieldInfo> ConnectFields;
  types::List<types::AdditionalFieldInfo> AdditionalConnectFields;
  types::PluginQueryView QueryView = types::PluginQueryViewFields;
  types::List<types::FieldInfo> QueryFields;
  friend bool operator==(const InfoResponse&, const InfoResponse&) = default;
};
constexpr auto JsonFields(std::type_identity<InfoResponse>) {
  return std::tuple{types::Field("plugin_name", &InfoResponse::PluginName),
                    types::Field("datasource_types", &InfoResponse::DatasourceTypes),
                    types::Field("version", &InfoResponse::Version),
                    types::Field("type", &InfoResponse::Type),
                    types::Field("source_type", &InfoResponse::SourceType),
                    types::Field("cache_type", &InfoResponse::CacheType),
                    types::Field("status", &InfoResponse::Status),
                    types::Field("connect_fields", &InfoResponse::ConnectFields),
                    types::Field("additional_connect_fields", &InfoResponse::AdditionalConnectFields),
                    types::Field("query_view", &InfoResponse::QueryView),
                    types::Field("query_fields", &InfoResponse::QueryFields)};
}

}  // namespace dbpg::wire::plugin_client
