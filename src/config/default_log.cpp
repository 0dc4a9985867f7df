#include "config/default_log.hpp"

#include <chrono>
#include <cstdio>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace dbpg::config {

void DefaultLog(std::string_view level, std::string_view message) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // One write per line so concurrent writers do not interleave.
  auto line = fmt::format("{:%Y/%m/%d %H:%M:%S} [{}] {}\n", now, level, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace dbpg::config
