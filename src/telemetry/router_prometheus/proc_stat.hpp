#pragma once
// Figures of a process from /proc/<pid>/stat (proc(5)).

#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace dbpg::telemetry::router_prometheus {

struct ProcStat {
  std::uint64_t utime = 0;  // clock ticks
  std::uint64_t stime = 0;
  std::int64_t num_threads = 0;
  std::uint64_t starttime = 0;  // clock ticks after boot
  std::uint64_t vsize = 0;      // bytes
  std::int64_t rss = 0;         // pages
  std::uint64_t delayacct_blkio_ticks = 0;
};

// Reads and parses a stat file such as "/proc/self/stat".
core::Result<ProcStat> ReadProcStat(const std::string& path);
core::Result<ProcStat> ParseProcStat(const std::string& text);

long ClockTicksPerSecond();
long PageSizeBytes();
// "btime" of /proc/stat: boot time in seconds since the epoch.
core::Result<std::uint64_t> BootTimeSeconds();

}  // namespace dbpg::telemetry::router_prometheus
