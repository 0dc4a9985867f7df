#pragma once
// The shared logger object behind every SystemLogger value: level, formatter,
// clock and the ordered hook list. Safe for concurrent use; level and hooks
// can be replaced while other threads log.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "observability/entry.hpp"
#include "observability/hook.hpp"

namespace dbpg::observability {

using Hooks = std::vector<std::shared_ptr<Hook>>;

class LoggerCore {
 public:
  // Level info, no hooks: everything is discarded until hooks are set.
  explicit LoggerCore(Clock clock = SystemClock());

  void SetLevel(std::uint32_t level) { level_.store(level, std::memory_order_relaxed); }
  [[nodiscard]] std::uint32_t GetLevel() const { return level_.load(std::memory_order_relaxed); }
  [[nodiscard]] bool Enabled(Level level) const { return LevelPasses(level, GetLevel()); }

  // Entries already being written finish with the hooks they started with.
  void ReplaceHooks(Hooks hooks);

  // A new entry stamped with this logger's clock and formatter.
  [[nodiscard]] Entry NewEntry(Level level, std::string message, Fields fields, core::Context ctx) const;

  // Runs every hook in order; each failure is reported on standard error as
  // "Failed to fire hook: <error>" and the later hooks still run.
  void Fire(const Entry& entry) const;

  [[nodiscard]] const std::shared_ptr<const Formatter>& formatter() const { return formatter_; }

 private:
  Clock clock_;
  std::shared_ptr<const Formatter> formatter_;
  std::atomic<std::uint32_t> level_{static_cast<std::uint32_t>(Level::Info)};
  mutable std::mutex mu_;
  mutable std::recursive_mutex order_mu_;  // held while one entry passes the hooks
  std::shared_ptr<const Hooks> hooks_;     // guarded by mu_; replaced, never changed in place
};

// The process-wide shared logger object.
const std::shared_ptr<LoggerCore>& SharedLoggerCore();

// Writes `text` to a file descriptor in as few writes as it takes (one for a
// line of ordinary size), retrying on interruption.
core::Result<void> WriteAll(int fd, std::string_view text);

}  // namespace dbpg::observability
