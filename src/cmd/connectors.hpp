#pragma once
// The connectors table compiled into the program: module key -> release row.

#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dbpg::cmd {

struct Connector {
  std::string version;
  std::string port;  // read, not used here
};

[[nodiscard]] std::string_view EmbeddedConnectors();

[[nodiscard]] core::Result<std::map<std::string, Connector>> ParseConnectors(std::string_view json);

// The version of row `key`; fails when the table does not parse or lacks the key.
[[nodiscard]] core::Result<std::string> ConnectorVersion(std::string_view json, std::string_view key);

}  // namespace dbpg::cmd
