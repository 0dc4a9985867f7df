/*
 * Renders the configuration under a short header, then writes the finished text to standard output
 * in one call and flushes it at once.
 */
#include "cmd/echo.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace dbpg::cmd {

std::string EchoText(const config::Config& cfg, std::string_view format) {
  return fmt::format("ENV prefix: {} \nDefault config path: {}\n{}\n", config::kEnvPrefix, config::kDefaultConfigPath,
                     cfg.embedding.Marshal(format));
}

void Echo(std::string_view format) {
  const std::string text = EchoText(config::Global(), format);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace dbpg::cmd
