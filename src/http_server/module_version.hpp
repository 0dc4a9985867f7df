#pragma once
// The module version as the health check reports it, set once at start-up.

#include <string>

namespace dbpg::http_server {

void SetModuleVersion(std::string version);
// The version set at start-up; "1.0.0" when none (or an empty one) was set.
std::string ModuleVersion();

}  // namespace dbpg::http_server
