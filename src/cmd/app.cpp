#include "cmd/app.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmd/args.hpp"
#include "cmd/connectors.hpp"
#include "cmd/echo.hpp"
#include "cmd/run.hpp"
#include "config/config.hpp"
#include "config/default_log.hpp"
#include "config/module_version.hpp"
#include "core/blocking_pool.hpp"
#include "observability/default_logger.hpp"
#include "observability/system_logger.hpp"
#include "postgres/driver/link/client_environment.hpp"
#include "postgres/driver/link/connect_workers.hpp"
#include "telemetry/tracer/provider.hpp"

namespace dbpg::cmd {

namespace {

void PrintTo(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool FixModuleVersion() {
  auto version = ConnectorVersion(EmbeddedConnectors(), config::kPluginKey);
  if (!version) {
    PrintTo(stderr, version.error().What() + "\n");
    return false;
  }
  config::SetModuleVersion(*version);
  return true;
}

// Start-up lines of the configuration loader go through the process's default logger.
void DefaultLogSink(config::LogSeverity severity, std::string_view message) {
  using observability::Level;
  const Level level = severity == config::LogSeverity::kInfo    ? Level::Info
                      : severity == config::LogSeverity::kError ? Level::Error
                                                                : Level::Fatal;
  observability::DefaultLog(level, message);
}

// Blocking work of the whole process: pruning and compressing rotated log
// files, and handing freed memory back. One thread each, so that a long
// compression never delays a release.
constexpr std::size_t kBlockingThreads = 2;

// Spans stay local to the process: no exporter or propagator is installed yet.
void initTracing() { telemetry::tracer::InitTracer(); }

int Dispatch(const Args& args, std::shared_ptr<core::BlockingPool> blocking) {
  switch (args.command) {
    case Command::kEcho:
      Echo(args.format);
      return 0;
    case Command::kVersion:
      PrintTo(stdout, fmt::format("Version: {}\n", config::ModuleVersion()));
      return 0;
    case Command::kRun:
      return Run(config::Global(), std::move(blocking));
  }
  return 1;
}

}  // namespace

int Main(int argc, char** argv) {
  // Before any thread: a request's connection gets nothing of the process's own.
  postgres::driver::link::ClearClientEnvironment();
  postgres::driver::link::KeepCryptoPastExit();
  if (!FixModuleVersion()) return 1;
  config::SetDefaultLogSink(DefaultLogSink);
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "database-postgres";
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  const ParseOutcome parsed = ParseArgs(program, arguments);
  if (!parsed.args) {
    PrintTo(stdout, parsed.out);
    PrintTo(stderr, parsed.err);
    return parsed.exit_status;
  }
  if (auto loaded = config::Initialize(ResolveConfigPath(parsed.args->config)); !loaded) {
    config::DefaultLog(config::LogSeverity::kFatal, loaded.error().What());
    return 1;
  }
  initTracing();
  const config::Config& cfg = config::Global();
  auto blocking = std::make_shared<core::BlockingPool>(kBlockingThreads);
  observability::DefaultSystemLoggerInit(cfg.log.path, std::string(config::kServiceName), cfg.log.lvl, blocking);
  int status = 1;
  try {
    status = Dispatch(*parsed.args, blocking);
  } catch (const std::exception& e) {
    config::DefaultLog(config::LogSeverity::kFatal, fmt::format("cmd - {} failed unexpectedly: {}", program, e.what()));
  }
  // Its last users are gone; later log rotations skip their maintenance.
  blocking->Stop();
  return status;
}

}  // namespace dbpg::cmd
