#pragma once
// The module version lives in config; this forwarder keeps older start-up code
// compiling and can go once nothing calls it.

#include <string>
#include <utility>

#include "config/module_version.hpp"

namespace dbpg::http_server {

inline void SetModuleVersion(std::string version) { config::SetModuleVersion(std::move(version)); }

}  // namespace dbpg::http_server
