#pragma once
// What the data-source use case's provider is given: the file storage client
// and the shared outbound HTTP client. The PostgreSQL use case uses neither,
// but they are part of the module's components and are built with it; the
// storage client sends nothing until one of its operations is called.

#include <memory>

#include "config/config.hpp"
#include "remote/http_client_service.hpp"
#include "remote/storage_client/client.hpp"

namespace dbpg::di {

struct Deps {
  std::shared_ptr<remote::storage_client::Interface> StorageClient;
  std::shared_ptr<remote::HTTPClientService> HttpService;
};

// The shared client, a discovery client over it and the storage client.
Deps UseCaseDeps(const config::Config& cfg);

}  // namespace dbpg::di
