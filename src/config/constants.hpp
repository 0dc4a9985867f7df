/*
 * Compile-time names, paths and the default port, declared inline so that sources including them
 * share one definition.
 */
#pragma once
// Values fixed when the module is built.

#include <cstdint>
#include <string_view>

namespace dbpg::config {

inline constexpr std::string_view kDefaultConfigPath = "/etc/kardovente/platform/plugins/database-postgres/config.json";
// Written in lower case because ConfigEmbedding::EnvName upper-cases the result: "http.port"
// becomes KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT.
inline constexpr std::string_view kEnvPrefix = "kardovente_plugin_postgres";
inline constexpr std::string_view kServiceName = "database-postgres";
inline constexpr std::string_view kDisplayName = "Database-postgres";
inline constexpr std::string_view kModuleType = "plugin_sql";
inline constexpr std::string_view kPluginKey = "database_postgres";
inline constexpr std::uint32_t kDefaultHttpPort = 6050;
inline constexpr std::string_view kDefaultLogPath = "/tmp/platform/database-postgres.log";

}  // namespace dbpg::config
