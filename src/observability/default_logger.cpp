/*
 * Builds the whole line in a local string, then passes it to standard error in one WriteAll call;
 * a failed write is ignored, since there is nowhere left to report it.
 */
#include "observability/default_logger.hpp"

#include <unistd.h>

#include <chrono>
#include <string>

#include "observability/line_format.hpp"
#include "observability/logger_core.hpp"

namespace dbpg::observability {

void DefaultLog(Level level, std::string_view message) {
  if (!LevelPasses(level, static_cast<std::uint32_t>(Level::Info))) return;
  std::string line;
  AppendKeyValue(line, "time", LocalTimeText(std::chrono::system_clock::now()));
  AppendKeyValue(line, "level", LevelText(level));
  AppendKeyValue(line, "msg", message);
  line += '\n';
  (void)WriteAll(STDERR_FILENO, line);
}

}  // namespace dbpg::observability
