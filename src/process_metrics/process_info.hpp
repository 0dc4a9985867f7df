#pragma once
// The operating system's statistics of one process: CPU use since the
// previous sample and resident memory, read from procfs.

#include <chrono>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace dbpg::process_metrics {

class ProcessInfo {
 public:
  // Fails when the process has no entry under proc_root.
  static core::Result<ProcessInfo> Open(std::string proc_root, int pid);

  // CPU time (user, system and block-I/O delay) since the previous call over
  // the wall time since then, in percent of one CPU; 0 on the first call.
  core::Result<double> Percent();
  // Resident memory in percent of the machine's physical memory, in 32-bit precision.
  core::Result<float> MemoryPercent() const;

 private:
  struct Sample {
    double cpu_seconds = 0;
    std::chrono::steady_clock::time_point at;
  };

  ProcessInfo(std::string proc_root, int pid);
  [[nodiscard]] std::string StatPath() const;

  std::string proc_root_;
  int pid_ = 0;
  std::optional<Sample> previous_;
};

}  // namespace dbpg::process_metrics
