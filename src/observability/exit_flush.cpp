/*
 * Holds weak references to outputs with unsent lines and flushes them at exit in a fixed order:
 * sinks first, then these outputs, then the sinks again.
 */
#include "observability/exit_flush.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "observability/dropped_lines.hpp"
#include "observability/line_sink.hpp"
#include "observability/logger_core.hpp"

namespace dbpg::observability {

using namespace std::chrono_literals;

namespace {

struct Pending {
  std::mutex mu;
  std::vector<std::weak_ptr<PendingOutput>> outputs;
};

// Never destroyed: flushed during static teardown.
Pending& Outputs() {
  static Pending* p = new Pending();
  return *p;
}

}  // namespace

void TrackPendingOutput(std::weak_ptr<PendingOutput> output) {
  // Tracking an output also installs the exit handler, so callers need no separate call.
  FlushBeforeExitAtExit();
  auto& p = Outputs();
  std::lock_guard lock(p.mu);
  // Dead outputs are pruned on each registration, which keeps the list from growing.
  std::erase_if(p.outputs, [](const auto& w) { return w.expired(); });
  p.outputs.push_back(std::move(output));
}

void FlushBeforeExit(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  FlushAllSinks(bound);
  std::vector<std::shared_ptr<PendingOutput>> outputs;
  {
    auto& p = Outputs();
    std::lock_guard lock(p.mu);
    for (const auto& w : p.outputs) {
      // Locking keeps each output alive through its flush, while the mutex is released before the
      // slow work starts.
      if (auto o = w.lock()) outputs.push_back(std::move(o));
    }
  }
  for (const auto& o : outputs) o->FlushBeforeExit(deadline);
  // The second sink pass gets the time left, but at least 100 ms: with a 5 s bound and 4.8 s used
  // it gets 200 ms.
  if (outputs.empty()) return;
  // What was logged meanwhile (the reconnection's lines) reaches the file too.
  FlushAllSinks(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{100ms})));
}

void FlushBeforeExitAtExit() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit([] { FlushBeforeExit(); }); });
}

void ReportUnsentAtExit(std::string_view output, std::uint64_t n) {
  (void)WriteAll(STDOUT_FILENO, fmt::format("log output {}: {} lines could not be sent before exit\n", output, n));
}

}  // namespace dbpg::observability
