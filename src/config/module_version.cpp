/*
 * Holds one version string behind a mutex, so threads can set and read it concurrently.
 */
#include "config/module_version.hpp"

#include <mutex>

namespace dbpg::config {

namespace {
std::mutex g_mu;
std::string g_version;
}  // namespace

void SetModuleVersion(std::string version) {
  std::lock_guard lock(g_mu);
  g_version = std::move(version);
}

std::string ModuleVersion() {
  std::lock_guard lock(g_mu);
  // Copied while the lock is held, so callers keep no reference into g_version.
  return g_version;
}

std::string ReportedModuleVersion() {
  auto v = ModuleVersion();
  return v.empty() ? "1.0.0" : v;
}

}  // namespace dbpg::config
