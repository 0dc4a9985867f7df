/*
 * Turns log calls into entries and hands them to a logger core that holds the level and the hooks,
 * and keeps the process-wide logger value. Log checks the level, merges identity, base and call
 * fields, and fires the entry; the fatal and panic paths go through it first and then end the
 * process or throw. Logger values carry only their own fields, so those without a core share one
 * level and one set of hooks. InitLogger swaps that shared state first and publishes the new value
 * afterwards.
 */
#include "observability/system_logger.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "config/module_version.hpp"
#include "observability/exit_flush.hpp"
#include "observability/output_hooks.hpp"

namespace dbpg::observability {

LoggerCore& SystemLogger::Core() const { return core ? *core : *SharedLoggerCore(); }

bool SystemLogger::Enabled(Level level) const { return Core().Enabled(level); }

Fields SystemLogger::EntryFields(Fields extra) const {
  Fields out;
  // Three slots for the service identity plus the rest: 2 base fields and 1 extra reserve 3 + 2 +
  // 1 = 6.
  out.reserve(3 + fields.size() + extra.size());
  if (!service_name.empty()) {
    out.emplace_back("serviceName", service_name);
    out.emplace_back("serviceVersion", service_version.empty() ? "1.0.0" : service_version);
    out.emplace_back("instanceID", std::to_string(instance_id));
  }
  for (const auto& [k, v] : fields) SetField(out, k, v);
  for (auto& [k, v] : extra) SetField(out, std::move(k), std::move(v));
  return out;
}

void SystemLogger::Log(const core::Context* ctx, Level level, std::string message, Fields extra) const {
  LoggerCore& c = Core();
  // The logging templates check the level before they format; this check covers direct callers of
  // Log.
  if (!c.Enabled(level)) return;
  c.Fire(c.NewEntry(level, std::move(message), EntryFields(std::move(extra)), ctx ? *ctx : core::Context{}));
}

void SystemLogger::FatalMessage(std::string message) const {
  Log(nullptr, Level::Fatal, std::move(message));
  FlushBeforeExit();
  // _Exit does not flush stdio buffers, so buffered output would be lost without this.
  std::fflush(nullptr);
  // Other threads may still be running: no destructors and no exit handlers,
  // which would tear down what those threads are using.
  std::_Exit(1);
}

void SystemLogger::PanicMessage(std::string message) const {
  // Passes a copy, because the exception below still needs the text.
  Log(nullptr, Level::Panic, message);
  throw std::logic_error(message);
}

SystemLogger SystemLogger::WithField(std::string key, std::string value) const {
  SystemLogger copy = *this;
  SetField(copy.fields, std::move(key), std::move(value));
  return copy;
}

SystemLogger SystemLogger::WithFields(const Fields& more) const {
  SystemLogger copy = *this;
  for (const auto& [k, v] : more) SetField(copy.fields, k, v);
  return copy;
}

SystemLogger NewSystemLogger(std::shared_ptr<LoggerCore> core, std::string service_name, std::uint64_t instance_id,
                             std::string service_version, std::uint32_t level, Hooks hooks) {
  // The core must not be null. Level and hooks change for every logger value that shares it, not
  // just for the one returned.
  core->SetLevel(level);
  core->ReplaceHooks(std::move(hooks));
  SystemLogger logger;
  logger.service_name = std::move(service_name);
  logger.service_version = service_version.empty() ? "1.0.0" : std::move(service_version);
  logger.instance_id = instance_id;
  logger.core = std::move(core);
  return logger;
}

namespace {

// Every value ever installed stays alive, so references handed out by
// Logger() never dangle while another thread re-initialises.
struct ProcessLogger {
  std::mutex mu;
  // Holds pointers, so a value keeps its address when the vector grows. Each installation adds one
  // entry and none is removed.
  std::vector<std::unique_ptr<const SystemLogger>> installed;
  std::atomic<const SystemLogger*> current{nullptr};

  // Installs a first value at construction, so current is not null by the time Logger() can read
  // it.
  ProcessLogger() { Install(SystemLogger{.core = SharedLoggerCore()}); }

  void Install(SystemLogger logger) {
    std::lock_guard lock(mu);
    installed.push_back(std::make_unique<const SystemLogger>(std::move(logger)));
    // Stored only once the value is complete and owned; the release pairs with the acquire in
    // Logger(), which takes no lock.
    current.store(installed.back().get(), std::memory_order_release);
  }
};

ProcessLogger& Process() {
  static ProcessLogger* p = new ProcessLogger();  // never destroyed: logging may outlive static teardown
  return *p;
}

}  // namespace

const SystemLogger& Logger() { return *Process().current.load(std::memory_order_acquire); }

void InitLogger(const std::string& service_name, std::uint64_t instance_id, std::uint32_t level,
                std::vector<std::shared_ptr<Hook>> hooks) {
  Process().Install(NewSystemLogger(SharedLoggerCore(), service_name, instance_id, config::ReportedModuleVersion(),
                                    level, std::move(hooks)));
}

void DefaultSystemLoggerInit(const std::string& path, const std::string& service_name, std::uint32_t level,
                             std::shared_ptr<core::BlockingPool> maintenance) {
  InitLogger(service_name, 0, level, {NewFileHook(path, kDefaultMaxLogSize, std::move(maintenance)), NewStdoutHook()});
}

}  // namespace dbpg::observability
