/*
 * Keeps one process-wide version string behind a mutex; until a non-empty one is stored, readers
 * get "1.0.0".
 */
#include "http_server/module_version.hpp"

#include <mutex>

namespace dbpg::http_server {

namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

std::string& Stored() {
  static std::string version;
  return version;
}

}  // namespace

void SetModuleVersion(std::string version) {
  std::lock_guard lock(Mu());
  Stored() = std::move(version);
}

std::string ModuleVersion() {
  std::lock_guard lock(Mu());
  // Returns a copy, made while the lock is still held.
  return Stored().empty() ? std::string("1.0.0") : Stored();
}

}  // namespace dbpg::http_server
