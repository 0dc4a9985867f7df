#pragma once
// Counts of log lines that an output did not write, by output and reason,
// for the metrics endpoint; and the one warning line per outage.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbpg::observability {

// Outputs and reasons as they appear in the counter's labels.
inline constexpr std::string_view kOutputFile = "file";
inline constexpr std::string_view kOutputStdout = "stdout";
inline constexpr std::string_view kOutputBroker = "broker";
inline constexpr std::string_view kReasonQueueFull = "queue_full";      // the output's writer fell behind
inline constexpr std::string_view kReasonWriteError = "write_error";    // the write itself failed
inline constexpr std::string_view kReasonBacklogFull = "backlog_full";  // broker away too long: oldest dropped
inline constexpr std::string_view kReasonBrokerClosed = "broker_closed";
inline constexpr std::string_view kReasonExit = "exit";  // still unsent when the process ended

struct DroppedLines {
  std::string output;
  std::string reason;
  std::uint64_t count = 0;
};

void CountDroppedLines(std::string_view output, std::string_view reason, std::uint64_t n = 1);
// Every (output, reason) counted so far, sorted.
std::vector<DroppedLines> DroppedLineCounts();

// Writes one warning line "log output <output> is dropping lines (<reason>)"
// to the file and standard output (never to the broker). Callers make sure it
// is once per outage.
void AnnounceDropping(std::string_view output, std::string_view reason);

}  // namespace dbpg::observability
