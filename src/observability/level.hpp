#pragma once
// Log levels, numbered as in the configuration (0 most severe).

#include <cstdint>
#include <string_view>

namespace dbpg::observability {

enum class Level : int { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

// "panic", "fatal", "error", "warning", "info", "debug" or "trace".
std::string_view LevelText(Level level);

// True when an entry of `level` passes a logger configured with `configured`.
inline bool LevelPasses(Level level, std::uint32_t configured) {
  return static_cast<std::uint32_t>(level) <= configured;
}

}  // namespace dbpg::observability
