// Temporary minimal implementation; the full one replaces it.
#include "observability/system_logger.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace dbpg::observability {

namespace {
std::atomic<int> g_level{4};
std::atomic<bool> g_on{false};
SystemLogger g_logger;
}  // namespace

std::string_view LevelText(Level level) {
  static constexpr std::string_view names[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
  return names[static_cast<int>(level)];
}

bool SystemLogger::Enabled(Level level) const { return g_on && static_cast<int>(level) <= g_level; }

void SystemLogger::Log(const core::Context*, Level level, std::string message, Fields) const {
  if (!Enabled(level)) return;
  std::fprintf(stdout, "logLevel=%s message=%s\n", std::string(LevelText(level)).c_str(), message.c_str());
  std::fflush(stdout);
}

void SystemLogger::FatalMessage(std::string message) const {
  Log(nullptr, Level::Fatal, std::move(message));
  std::exit(1);
}

const SystemLogger& Logger() { return g_logger; }

void DefaultSystemLoggerInit(const std::string&, const std::string& service_name, std::uint32_t level) {
  InitLogger(service_name, 0, level, {});
}

void InitLogger(const std::string& service_name, std::uint64_t instance_id, std::uint32_t level,
                std::vector<std::shared_ptr<Hook>>) {
  g_logger.service_name = service_name;
  g_logger.instance_id = instance_id;
  g_level = static_cast<int>(level);
  g_on = true;
}

}  // namespace dbpg::observability
