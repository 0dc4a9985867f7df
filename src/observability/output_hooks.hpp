#pragma once
// The standard outputs of the system logger: the rotating log file and
// standard output. Each formats the entry on the logging thread and writes
// one line per write from a writer thread of its own (see LineSink).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "observability/hook.hpp"
#include "observability/rotating_file_writer.hpp"

namespace dbpg::observability {

// A hook writing to the rotating file at `path`. Hooks made for the same path
// and limit share one writer, so a re-initialised logger and entries still
// running on the old hook list never rotate the file under each other.
// Rotated files are pruned and compressed on `maintenance` (see
// RotatingFileOptions).
std::shared_ptr<Hook> NewFileHook(const std::string& path, std::uint64_t max_size = kDefaultMaxLogSize,
                                  std::shared_ptr<core::BlockingPool> maintenance = nullptr);
// A hook writing to the given writer.
std::shared_ptr<Hook> NewFileHook(std::shared_ptr<RotatingFileWriter> writer);

// A hook writing to standard output.
std::shared_ptr<Hook> NewStdoutHook();

// Waits (at most `bound` in all) until the lines logged so far are written.
void FlushLogOutputs(std::chrono::milliseconds bound);

}  // namespace dbpg::observability
