#pragma once
// The process's default logger, used before the system logger is configured.
// Plain lines on standard error until the program installs its own sink.

#include <string_view>

namespace dbpg::config {

enum class LogSeverity { kInfo, kError, kFatal };

using DefaultLogSink = void (*)(LogSeverity severity, std::string_view message);

void DefaultLog(LogSeverity severity, std::string_view message);

// Replaces where DefaultLog writes; nullptr restores the plain lines.
void SetDefaultLogSink(DefaultLogSink sink);

}  // namespace dbpg::config
