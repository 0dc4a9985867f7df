#pragma once
// The client of the platform's file storage, found through discovery under
// "file-storage". Every operation runs inside the discovery wrapper's retry
// loop: a call that cannot reach the storage refreshes its address first.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "remote/discovery_client/client.hpp"
#include "remote/discovery_client/discovery_wrapper.hpp"
#include "remote/http_client_service.hpp"
#include "remote/logger.hpp"
#include "remote/storage_client/records.hpp"

namespace dbpg::remote::storage_client {

inline constexpr const char* kStorageServiceName = "file-storage";

// "file not found": the stored file is absent (compared by identity).
const core::Error& ErrFileNotFound();

class Interface {
 public:
  virtual ~Interface() = default;
  template <class T>
  using Async = boost::asio::awaitable<core::Result<T>>;

  // Fails on an answer other than 2xx, as on an unreachable storage.
  virtual Async<void> HealthCheck(core::Context ctx) = 0;
  virtual Async<ResponseFileMeta> GetFileInfo(core::Context ctx, std::string path) = 0;
  virtual Async<ResponseFileMeta> PutFile(core::Context ctx, RequestPutFile req) = 0;
  virtual Async<ResponseFileMeta> PutFileTmp(core::Context ctx, RequestPutFileTmp req) = 0;
  virtual Async<void> MakePermanent(core::Context ctx, std::string path) = 0;
  virtual Async<void> MakeTmp(core::Context ctx, std::string path, std::int64_t time_to_live_nanoseconds) = 0;
  virtual Async<ResponseFileMeta> MoveToStaticStorage(core::Context ctx, RequestMoveToStaticStorage req) = 0;
  virtual Async<ResponseFileMeta> SaveFileToBucket(core::Context ctx, std::string path) = 0;
  virtual Async<void> Delete(core::Context ctx, std::string path) = 0;
  virtual Async<ResponseFileMeta> UnpackZip(core::Context ctx, std::string path) = 0;
  // A 404 fails with ErrFileNotFound().
  virtual Async<FileStream> GetFromStorage(core::Context ctx, std::string path, bool zip) = 0;
  virtual Async<FileStream> GetFromStatic(core::Context ctx, std::string path, bool zip) = 0;
};

struct ClientParams {
  std::shared_ptr<const remote::Logger> logger = remote::DefaultLogger();
  // Added after the logger to the options of the storage's discovery wrapper.
  std::vector<discovery_client::DiscoveryOption> discovery_options;
};
using ClientOption = std::function<void(ClientParams&)>;

ClientOption ClientWithLogger(std::shared_ptr<const remote::Logger> logger);
ClientOption ClientWithDiscoveryOptions(std::vector<discovery_client::DiscoveryOption> options);

// service_name is the calling module's name, sent as "Module-Name". Throws
// std::invalid_argument("is nil!") when a service is missing.
std::shared_ptr<Interface> NewClient(std::shared_ptr<remote::HTTPClientService> http,
                                     std::shared_ptr<discovery_client::Interface> discovery, std::string service_name,
                                     const std::vector<ClientOption>& options = {});

}  // namespace dbpg::remote::storage_client
