/*
 * Passes each message to one process-wide function pointer, or to a writer on standard error while
 * none is installed. The pointer is atomic, so it can be swapped while other threads log.
 */
#include "config/default_log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace dbpg::config {

namespace {

std::atomic<DefaultLogSink> g_sink{nullptr};

std::string_view SeverityText(LogSeverity s) {
  switch (s) {
    case LogSeverity::kInfo:
      return "info";
    case LogSeverity::kError:
      return "error";
    case LogSeverity::kFatal:
      return "fatal";
  }
  return "info";
}

void PlainLine(LogSeverity severity, std::string_view message) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // One write per line so concurrent writers do not interleave.
  auto line = fmt::format("{:%Y/%m/%d %H:%M:%S} [{}] {}\n", now, SeverityText(severity), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void DefaultLog(LogSeverity severity, std::string_view message) {
  // Loaded once, so the null test and the call use the same sink even if it is replaced in
  // between.
  DefaultLogSink sink = g_sink.load();
  (sink != nullptr ? sink : PlainLine)(severity, message);
}

// A call already under way may still run the previous sink.
void SetDefaultLogSink(DefaultLogSink sink) { g_sink.store(sink); }

}  // namespace dbpg::config
