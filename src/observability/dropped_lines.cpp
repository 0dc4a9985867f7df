/*
 * Keeps one process-wide tally of unwritten lines behind a mutex, hands out copies of it, and logs
 * the warning that points to it. Counting and announcing are separate calls.
 */
#include "observability/dropped_lines.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "observability/hook.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::observability {

namespace {

struct Counts {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::uint64_t> by_key;
};

// Never deleted, so lines can still be counted while static objects are being destroyed.
Counts& Shared() {
  static Counts* counts = new Counts();  // counted until the very end
  return *counts;
}

}  // namespace

void CountDroppedLines(std::string_view output, std::string_view reason, std::uint64_t n) {
  auto& c = Shared();
  std::lock_guard lock(c.mu);
  // A new key starts at zero: adding 1 and then 3 leaves 4.
  c.by_key[{std::string(output), std::string(reason)}] += n;
}

std::vector<DroppedLines> DroppedLineCounts() {
  auto& c = Shared();
  std::lock_guard lock(c.mu);
  std::vector<DroppedLines> out;
  for (const auto& [key, n] : c.by_key) out.push_back({key.first, key.second, n});
  return out;
}

void AnnounceDropping(std::string_view output, std::string_view reason) {
  const auto ctx = core::Context{}.WithValue(std::string(kLogsDisableKey), true);
  Logger().WarningfWithCtx(ctx, "log output {} is dropping lines ({}); see log_lines_dropped_total", output, reason);
}

}  // namespace dbpg::observability
