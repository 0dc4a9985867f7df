#pragma once
// The module's release version, fixed once at start from the connectors table.

#include <string>

namespace dbpg::config {

void SetModuleVersion(std::string version);
// The stored version; empty before start-up fixed it.
[[nodiscard]] std::string ModuleVersion();
// The version as reported to others: "1.0.0" while none is stored.
[[nodiscard]] std::string ReportedModuleVersion();

}  // namespace dbpg::config
