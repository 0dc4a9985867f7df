/*
 * Supplies two stateless loggers, each one shared instance built on first use: one writes to the
 * process default log and drops the context, the other passes the context on to the system logger.
 */
#include "remote/logger.hpp"

#include "observability/default_logger.hpp"

namespace dbpg::remote {

namespace {

class DefaultRemoteLogger final : public Logger {
 public:
  void Log(const core::Context& /*ctx*/, observability::Level level, std::string message) const override {
    observability::DefaultLog(level, message);
  }
};

class SystemRemoteLogger final : public Logger {
 public:
  void Log(const core::Context& ctx, observability::Level level, std::string message) const override {
    const auto& logger = observability::Logger();
    // A message whose level is disabled is dropped here.
    if (logger.Enabled(level)) logger.Log(&ctx, level, std::move(message));
  }
};

}  // namespace

std::shared_ptr<const Logger> DefaultLogger() {
  static const auto logger = std::make_shared<const DefaultRemoteLogger>();
  return logger;
}

std::shared_ptr<const Logger> SystemLogger() {
  static const auto logger = std::make_shared<const SystemRemoteLogger>();
  return logger;
}

}  // namespace dbpg::remote
