#pragma once
// The standard process_* series of this process, read from /proc at each gather.

#include <memory>

#include "telemetry/router_prometheus/collector.hpp"

namespace dbpg::telemetry::router_prometheus {

// process_cpu_seconds_total, process_open_fds, process_max_fds,
// process_virtual_memory_bytes, process_virtual_memory_max_bytes,
// process_resident_memory_bytes, process_start_time_seconds. A figure that
// cannot be read is left out of that gather.
std::shared_ptr<Collector> NewProcessCollector();

// runtime_threads: OS threads of the process.
std::shared_ptr<Collector> NewRuntimeCollector();

}  // namespace dbpg::telemetry::router_prometheus
