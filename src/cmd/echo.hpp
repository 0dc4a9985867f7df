#pragma once
// The `echo` sub-command: the effective configuration for people to read.

#include <string>
#include <string_view>

#include "config/config.hpp"

namespace dbpg::cmd {

// Header, then the configuration in `format` (env, yaml, JSON otherwise).
[[nodiscard]] std::string EchoText(const config::Config& cfg, std::string_view format);

// Prints EchoText of the process-wide configuration to standard output.
void Echo(std::string_view format);

}  // namespace dbpg::cmd
