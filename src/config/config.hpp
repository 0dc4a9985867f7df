#pragma once
// The process-wide configuration record. Filled once at start by Initialize and
// read-only afterwards, except DiscoveryID, which registration writes once.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config_embedding.hpp"
#include "config/constants.hpp"
#include "config/setting.hpp"
#include "core/error.hpp"

namespace dbpg::config {

struct LogConfig {
  std::uint32_t lvl = 4;
  std::string path = std::string(kDefaultLogPath);
  bool with_response = false;
};

struct HttpConfig {
  std::string host = "127.0.0.1";
  std::uint32_t port = kDefaultHttpPort;
  std::int64_t max_header_size = 0;  // MiB; 0: the server's default
  std::int64_t read_timeout = 0;     // seconds; 0: none
  // Bounds on what a client may hold; 0 keeps the default.
  std::int64_t max_body_size = 64;        // MiB
  std::int64_t read_header_timeout = 60;  // seconds for a request head, and per stalled body read
  std::int64_t idle_timeout = 120;        // seconds a keep-alive connection may wait for its next request
  std::int64_t write_timeout = 120;       // seconds one response write may take
  // Codings offered for JSON answers and streams, in order of preference ("zstd,gzip"); empty: none.
  std::string compression;
  std::int64_t gzip_level = 1;  // 1 (fastest) .. 9
  std::int64_t zstd_level = 1;  // -7 (fastest) .. 9
};

struct RabbitMqConfig {
  std::string user = "guest";
  std::string password;  // none built in: set by the operator
  std::string host = "127.0.0.1";
  std::string port = "5672";
  std::string vhost;
};

struct PathConfig {
  std::string tmp_storage;
};

struct ModuleConfig {
  // Built from the default port, not from http.port.
  std::string back_url = "http://127.0.0.1:" + std::to_string(kDefaultHttpPort);
};

struct DiscoveryConfig {
  std::string url = "http://127.0.0.1:6011";
};

struct DatabaseConfig {
  std::int64_t max_opened_connections = 10;  // per set of connection fields
  std::int64_t max_idle_connections = 10;    // per set of connection fields
  std::int64_t idle_timeout = 30;            // seconds; 0 or less: no connection outlives its request
  std::int64_t max_idle_total = 64;          // idle connections kept in all; 0 or less: none
  std::int64_t reauth_interval = 60;         // seconds a login proves its fields; 0 or less: every request logs in
  std::int64_t max_lifetime = 1800;          // seconds, spread; older connections close when given back; 0: no limit
  std::int64_t statement_timeout = 0;        // seconds a statement may run; 0 or less: the server's own bound
  std::string ssl_root_cert = "/etc/ssl/certs/ca-certificates.crt";  // CA file of verify-ca and verify-full
  bool allow_unix_sockets = false;                                   // a request's host may name a local socket
  std::string denied_networks;  // CIDR ranges no connection goes to, comma or blank separated; empty: none
  bool read_only = false;       // every statement in a read-only transaction
};

struct DebugConfig {
  bool skip_cert_verify = false;
};

class Config : public Record {
 public:
  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  ConfigEmbedding embedding;
  std::atomic<std::uint64_t> DiscoveryID{0};
  LogConfig log;
  HttpConfig http;
  RabbitMqConfig rabbit_mq;
  PathConfig path;
  ModuleConfig module;
  DiscoveryConfig discovery;
  DatabaseConfig database;
  DebugConfig debug;

  // Every key in declared order.
  [[nodiscard]] std::vector<Setting> Settings() override;

  // Puts every member back to its built-in default.
  void SetDefaults();
};

// The process-wide record.
Config& Global();

// Defaults, then the file at `path` (the default file when empty), then the
// environment, into `cfg`.
[[nodiscard]] core::Result<void> Initialize(Config& cfg, const std::string& path);
// The same for the process-wide record.
[[nodiscard]] core::Result<void> Initialize(const std::string& path);

}  // namespace dbpg::config
