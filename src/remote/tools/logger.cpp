/*
 * Adapts the process default logger to the interface the retry code expects, ignoring the context
 * and sharing one instance created on the first call.
 */
#include "remote/tools/logger.hpp"

#include "observability/default_logger.hpp"

namespace dbpg::remote::tools {

namespace {

class DefaultToolsLogger final : public Logger {
 public:
  void Info(const core::Context& /*ctx*/, std::string message) const override {
    observability::DefaultLogInfo(message);
  }
};

}  // namespace

std::shared_ptr<const Logger> DefaultLogger() {
  static const auto logger = std::make_shared<const DefaultToolsLogger>();
  return logger;
}

}  // namespace dbpg::remote::tools
