#include "observability/logger_core.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "observability/formatters.hpp"

namespace dbpg::observability {

LoggerCore::LoggerCore(Clock clock)
    : clock_(std::move(clock)), formatter_(NewFormatterChain(clock_)), hooks_(std::make_shared<const Hooks>()) {}

void LoggerCore::ReplaceHooks(Hooks hooks) {
  auto next = std::make_shared<const Hooks>(std::move(hooks));
  std::lock_guard lock(mu_);
  hooks_.swap(next);
}

Entry LoggerCore::NewEntry(Level level, std::string message, Fields fields, core::Context ctx) const {
  Entry e;
  e.level = level;
  e.message = std::move(message);
  e.fields = std::move(fields);
  e.context = std::move(ctx);
  e.time = clock_();
  e.formatter = formatter_;
  return e;
}

void LoggerCore::Fire(const Entry& entry) const {
  std::shared_ptr<const Hooks> hooks;
  {
    std::lock_guard lock(mu_);
    hooks = hooks_;
  }
  // Formatted once, outside the lock; the outputs only queue the shared line.
  (void)EntryLine(entry);
  // One entry at a time through the hooks, so that every output sees the
  // entries in the same order. Recursive: an output may log (announcing drops).
  std::lock_guard order(order_mu_);
  // Every output gets its line, whatever happened to the one before.
  for (const auto& hook : *hooks) {
    if (auto r = hook->Fire(entry); !r) {
      (void)WriteAll(STDERR_FILENO, "Failed to fire hook: " + r.error().What() + "\n");
    }
  }
}

const std::shared_ptr<LoggerCore>& SharedLoggerCore() {
  // Never destroyed: threads that outlive main may still log.
  static const auto* core = new std::shared_ptr<LoggerCore>(std::make_shared<LoggerCore>());
  return *core;
}

core::Result<void> WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail("write: " + std::system_category().message(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace dbpg::observability
