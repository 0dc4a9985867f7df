/*
 * Samples operating system figures about the running process and turns each into a family with one
 * unlabelled metric. Fixed descriptions supply the name, help and type, and Describe and Collect
 * both draw on them, so what is registered matches what is emitted. No reading is cached: each
 * Collect call reads /proc and the resource limits again, converting kernel units such as ticks
 * and pages to seconds and bytes.
 */
#include "telemetry/router_prometheus/process_collector.hpp"

#include <sys/resource.h>

#include <filesystem>
#include <optional>

#include "telemetry/router_prometheus/proc_stat.hpp"

namespace dbpg::telemetry::router_prometheus {

namespace {

struct Series {
  const char* name;
  const char* help;
  MetricType type;
};

constexpr Series kCpu{"process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                      MetricType::Counter};
constexpr Series kOpenFds{"process_open_fds", "Number of open file descriptors.", MetricType::Gauge};
constexpr Series kMaxFds{"process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge};
constexpr Series kVsize{"process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge};
constexpr Series kMaxVsize{"process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.",
                           MetricType::Gauge};
constexpr Series kRss{"process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge};
constexpr Series kStart{"process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                        MetricType::Gauge};
constexpr Series kThreads{"runtime_threads", "Number of OS threads of the process.", MetricType::Gauge};

void Add(std::vector<MetricFamily>& out, const Series& s, double value) {
  Metric m;
  m.value = value;
  out.push_back({s.name, s.help, s.type, {std::move(m)}});
}

Desc DescOf(const Series& s) { return Desc{s.name, s.help, {}, {}}; }

// Gives the soft limit, the one the kernel enforces, not the hard ceiling it may be raised to.
std::optional<double> Limit(int resource) {
  rlimit lim{};
  if (::getrlimit(resource, &lim) != 0) return std::nullopt;
  // "unlimited" is shown as the largest value the limit can take.
  return static_cast<double>(lim.rlim_cur);
}

std::optional<double> OpenFds() {
  std::error_code ec;
  double n = 0;
  // The error_code overloads keep a failing directory read from throwing. An error also ends the
  // loop early, so ec is tested again afterwards to discard a partial count.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  if (ec) return std::nullopt;
  return n;
}

class ProcessCollector final : public Collector {
 public:
  std::vector<Desc> Describe() const override {
    return {DescOf(kCpu),      DescOf(kOpenFds), DescOf(kMaxFds), DescOf(kVsize),
            DescOf(kMaxVsize), DescOf(kRss),     DescOf(kStart)};
  }

  void Collect(std::vector<MetricFamily>& out) const override {
    const double ticks = static_cast<double>(ClockTicksPerSecond());
    if (auto stat = ReadProcStat("/proc/self/stat")) {
      // Ticks become seconds: 250 user and 50 system ticks at 100 per second give 3.0.
      Add(out, kCpu, static_cast<double>(stat->utime + stat->stime) / ticks);
      Add(out, kVsize, static_cast<double>(stat->vsize));
      Add(out, kRss, static_cast<double>(stat->rss) * static_cast<double>(PageSizeBytes()));
      // Start time needs two sources, so a failed boot time drops this series alone. With boot at
      // 1000, 500 ticks and 100 ticks per second, the result is 1005.
      if (auto boot = BootTimeSeconds()) {
        Add(out, kStart, static_cast<double>(*boot) + static_cast<double>(stat->starttime) / ticks);
      }
    }
    // These readings don't depend on the stat file, so they are still reported when it can't be
    // parsed.
    if (auto n = OpenFds()) Add(out, kOpenFds, *n);
    if (auto n = Limit(RLIMIT_NOFILE)) Add(out, kMaxFds, *n);
    if (auto n = Limit(RLIMIT_AS)) Add(out, kMaxVsize, *n);
  }
};

class RuntimeCollector final : public Collector {
 public:
  std::vector<Desc> Describe() const override { return {DescOf(kThreads)}; }

  void Collect(std::vector<MetricFamily>& out) const override {
    // Reads the stat file for itself, so the thread count may come from a slightly different
    // moment than the figures of ProcessCollector.
    if (auto stat = ReadProcStat("/proc/self/stat")) Add(out, kThreads, static_cast<double>(stat->num_threads));
  }
};

}  // namespace

std::shared_ptr<Collector> NewProcessCollector() { return std::make_shared<ProcessCollector>(); }
std::shared_ptr<Collector> NewRuntimeCollector() { return std::make_shared<RuntimeCollector>(); }

}  // namespace dbpg::telemetry::router_prometheus
