/*
 * Looks up the lowercase name of a log level in a table, answering "unknown" for a number outside
 * it, such as 7.
 */
#include "observability/level.hpp"

namespace dbpg::observability {

std::string_view LevelText(Level level) {
  static constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
  const auto i = static_cast<int>(level);
  if (i < 0 || i >= static_cast<int>(std::size(kNames))) return "unknown";
  return kNames[i];
}

}  // namespace dbpg::observability
