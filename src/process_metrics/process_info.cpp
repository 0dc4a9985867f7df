/*
 * Reads one process's CPU and memory use from procfs. Open checks that the process exists; after
 * that each figure reads the stat file anew. Percent also depends on the sample its previous call
 * stored, while MemoryPercent keeps nothing.
 */
#include "process_metrics/process_info.hpp"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "telemetry/router_prometheus/proc_stat.hpp"

namespace dbpg::process_metrics {

namespace {

namespace prom = telemetry::router_prometheus;

core::Result<std::uint64_t> TotalMemoryBytes(const std::string& meminfo) {
  std::ifstream in(meminfo);
  if (!in) return core::Fail(fmt::format("open {}: cannot read", meminfo));
  std::string key;
  std::uint64_t kib = 0;
  while (in >> key) {
    // The file gives the figure in KiB: "MemTotal: 16384 kB" returns 16777216.
    if (key == "MemTotal:" && in >> kib) return kib * 1024;
    // Skips the rest of the line, so the next read starts at the following line's key.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return core::Fail(fmt::format("{}: no MemTotal", meminfo));
}

}  // namespace

ProcessInfo::ProcessInfo(std::string proc_root, int pid) : proc_root_(std::move(proc_root)), pid_(pid) {}

std::string ProcessInfo::StatPath() const { return fmt::format("{}/{}/stat", proc_root_, pid_); }

core::Result<ProcessInfo> ProcessInfo::Open(std::string proc_root, int pid) {
  ProcessInfo info(std::move(proc_root), pid);
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be checked counts as missing.
  if (pid <= 0 || !std::filesystem::exists(info.StatPath(), ec)) return core::Fail("process does not exist");
  return info;
}

core::Result<double> ProcessInfo::Percent() {
  auto stat = prom::ReadProcStat(StatPath());
  if (!stat) return core::Fail(stat.error());
  const auto now = std::chrono::steady_clock::now();
  const double cpu = static_cast<double>(stat->utime + stat->stime + stat->delayacct_blkio_ticks) /
                     static_cast<double>(prom::ClockTicksPerSecond());
  // Stored before the early returns, so the first call sets the baseline for the second. A failed
  // read returns earlier and keeps the old baseline.
  const std::optional<Sample> previous = std::exchange(previous_, Sample{cpu, now});
  if (!previous) return 0.0;
  const double wall = std::chrono::duration<double>(now - previous->at).count();
  // Guards the division when two calls fall on the same clock reading.
  if (wall <= 0) return 0.0;
  // 0.5 CPU seconds over 2 seconds give 25; two busy threads can give 200.
  return (cpu - previous->cpu_seconds) / wall * 100;
}

core::Result<float> ProcessInfo::MemoryPercent() const {
  auto stat = prom::ReadProcStat(StatPath());
  if (!stat) return core::Fail(stat.error());
  auto total = TotalMemoryBytes(proc_root_ + "/meminfo");
  if (!total) return core::Fail(total.error());
  if (*total == 0) return core::Fail("total memory is 0");
  // rss counts pages: 25600 pages of 4096 bytes are 104857600 bytes.
  const double rss = static_cast<double>(stat->rss) * static_cast<double>(prom::PageSizeBytes());
  return static_cast<float>(100 * rss / static_cast<double>(*total));
}

}  // namespace dbpg::process_metrics
