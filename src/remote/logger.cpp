#include "remote/logger.hpp"

#include "observability/default_logger.hpp"

namespace dbpg {

namespace {

class DefaultToolsLogger final : public tools::Logger {
 public:
  void Info(const core::Context& /*ctx*/, std::string message) const override {
    observability::DefaultLogInfo(message);
  }
};

class DefaultRemoteLogger final : public remote::Logger {
 public:
  void Log(const core::Context& /*ctx*/, observability::Level level, std::string message) const override {
    observability::DefaultLog(level, message);
  }
};

class SystemRemoteLogger final : public remote::Logger {
 public:
  void Log(const core::Context& ctx, observability::Level level, std::string message) const override {
    const auto& logger = observability::Logger();
    if (logger.Enabled(level)) logger.Log(&ctx, level, std::move(message));
  }
};

}  // namespace

std::shared_ptr<const tools::Logger> tools::DefaultLogger() {
  static const auto logger = std::make_shared<const DefaultToolsLogger>();
  return logger;
}

std::shared_ptr<const remote::Logger> remote::DefaultLogger() {
  static const auto logger = std::make_shared<const DefaultRemoteLogger>();
  return logger;
}

std::shared_ptr<const remote::Logger> remote::SystemLogger() {
  static const auto logger = std::make_shared<const SystemRemoteLogger>();
  return logger;
}

}  // namespace dbpg
