/*
 * Defines the table that ties configuration keys to the fields of the record, and the steps that
 * fill it. Initialize resets the record to its defaults, picks the file path and leaves the
 * layering of file and environment to the embedded ConfigEmbedding, which walks the table from
 * Settings.
 */
#include "config/config.hpp"

namespace dbpg::config {

// Init assigns through these pointers, so a field without an entry here is set by neither file nor
// environment. The pointers lead into this object and must not outlive it.
std::vector<Setting> Config::Settings() {
  return {
      {"ConfigEmbedding", EmptyObject{}},
      {"DiscoveryID", &DiscoveryID},
      {"log.lvl", &log.lvl},
      {"log.path", &log.path},
      {"log.with_response", &log.with_response},
      {"http.host", &http.host},
      {"http.port", &http.port},
      {"http.max_header_size", &http.max_header_size},
      {"http.read_timeout", &http.read_timeout},
      {"http.max_body_size", &http.max_body_size},
      {"http.read_header_timeout", &http.read_header_timeout},
      {"http.idle_timeout", &http.idle_timeout},
      {"http.write_timeout", &http.write_timeout},
      {"http.compression", &http.compression},
      {"http.gzip_level", &http.gzip_level},
      {"http.zstd_level", &http.zstd_level},
      {"rabbit_mq.user", &rabbit_mq.user},
      {"rabbit_mq.password", &rabbit_mq.password, true},
      {"rabbit_mq.host", &rabbit_mq.host},
      {"rabbit_mq.port", &rabbit_mq.port},
      {"rabbit_mq.vhost", &rabbit_mq.vhost},
      {"path.tmp_storage", &path.tmp_storage},
      {"module.back_url", &module.back_url},
      {"discovery.url", &discovery.url},
      {"database.max_opened_connections", &database.max_opened_connections},
      {"database.max_idle_connections", &database.max_idle_connections},
      {"database.idle_timeout", &database.idle_timeout},
      {"database.max_idle_total", &database.max_idle_total},
      {"database.reauth_interval", &database.reauth_interval},
      {"database.max_lifetime", &database.max_lifetime},
      {"database.statement_timeout", &database.statement_timeout},
      {"database.ssl_root_cert", &database.ssl_root_cert},
      {"database.allow_unix_sockets", &database.allow_unix_sockets},
      {"database.denied_networks", &database.denied_networks},
      {"database.read_only", &database.read_only},
      {"debug.skip_cert_verify", &debug.skip_cert_verify},
  };
}

// Each group takes the initialisers of its struct again, so http.max_body_size returns to 64. The
// embedding is left alone, since Init overwrites its state.
void Config::SetDefaults() {
  DiscoveryID = 0;
  log = {};
  http = {};
  rabbit_mq = {};
  path = {};
  module = {};
  discovery = {};
  database = {};
  debug = {};
}

// Built on the first call, which the language makes safe across threads.
Config& Global() {
  static Config cfg;
  return cfg;
}

core::Result<void> Initialize(Config& cfg, const std::string& path) {
  // Init uses the record's current values as the lowest layer; without the reset, values of an
  // earlier load would pass for defaults.
  cfg.SetDefaults();
  const std::string file = path.empty() ? std::string(kDefaultConfigPath) : path;
  // The embedding keeps the address of cfg for Marshal, which works because the record can be
  // neither copied nor moved.
  return cfg.embedding.Init(file, &cfg, std::string(kEnvPrefix));
}

core::Result<void> Initialize(const std::string& path) { return Initialize(Global(), path); }

}  // namespace dbpg::config
