/*
 * Builds the HTTP client service first, because the discovery client and the storage client are
 * both constructed over it.
 */
#include "di/use_case_deps.hpp"

#include "remote/module_client.hpp"

namespace dbpg::di {

Deps UseCaseDeps(const config::Config& cfg) {
  Deps deps;
  deps.HttpService = remote::NewModuleHTTPClientService(cfg);
  deps.StorageClient =
      remote::NewModuleStorageClient(deps.HttpService, remote::NewModuleDiscoveryClient(deps.HttpService, cfg));
  return deps;
}

}  // namespace dbpg::di
