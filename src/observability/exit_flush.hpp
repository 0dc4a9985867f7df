#pragma once
// Lines still on their way when the process ends get one last, bounded chance
// to reach their outputs: at exit and after a fatal line, the file and
// standard-output queues are written, then outputs that deliver later (the
// broker's backlog) send what they hold. What is still left is dropped,
// counted and said once on standard output.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace dbpg::observability {

inline constexpr std::chrono::seconds kExitFlushBound{5};

class PendingOutput {
 public:
  virtual ~PendingOutput() = default;
  // Sends what is held until `deadline`; counts and reports what is left.
  virtual void FlushBeforeExit(std::chrono::steady_clock::time_point deadline) = 0;
};

// Flushed at exit while it lives.
void TrackPendingOutput(std::weak_ptr<PendingOutput> output);

// Every output within `bound` in total.
void FlushBeforeExit(std::chrono::milliseconds bound = kExitFlushBound);

// Runs FlushBeforeExit when the process exits normally (once, whoever asks).
void FlushBeforeExitAtExit();

// Writes "log output <output>: <n> lines could not be sent before exit" to
// standard output, directly.
void ReportUnsentAtExit(std::string_view output, std::uint64_t n);

}  // namespace dbpg::observability
