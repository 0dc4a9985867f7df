#pragma once
// The layered loader: defaults (the record's contents when Init starts), then a
// settings file, then environment variables named by a prefix and the key.
// It also prints the effective settings for people to read.

#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "config/setting.hpp"
#include "core/error.hpp"

namespace dbpg::config {

class ConfigEmbedding {
 public:
  // Fills `value`. A file that cannot be read is logged and skipped; a value
  // that cannot be converted to its member's type fails the whole load.
  [[nodiscard]] core::Result<void> Init(const std::string& path, Record* value, std::string env_prefix);

  // "env", "yaml", or JSON for anything else. Secrets are masked.
  [[nodiscard]] std::string Marshal(std::string_view format) const;

  // The variable that overrides `key`: PREFIX_KEY, dots as "_", upper case.
  [[nodiscard]] static std::string EnvName(std::string_view env_prefix, std::string_view key);

 private:
  [[nodiscard]] std::string marshalEnv(const boost::json::object& map) const;

  Record* value_ = nullptr;
  std::string env_prefix_;
};

}  // namespace dbpg::config
