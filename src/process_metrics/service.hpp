#pragma once
// CPU and memory use of the module's own process, for GET /api/v1/metrics.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "process_metrics/process_info.hpp"

namespace dbpg::process_metrics {

struct Desc {
  double Cpu = 0;     // percent of one CPU since the previous sample
  double Memory = 0;  // resident memory in percent of physical memory
};

// Which process to watch; tests point it at a prepared directory.
struct ProcessSource {
  std::string proc_root = "/proc";
  int pid = 0;  // 0: this process
};

class Service {
 public:
  explicit Service(ProcessSource source);

  // One sample. Fails only when the process handle cannot be opened; a figure
  // that cannot be read is logged and reported as 0. Samples of concurrent
  // callers are serialised: each measures from the one before it.
  core::Result<Desc> DoStats(const core::Context& ctx);

 private:
  friend std::shared_ptr<Service> NewService(ProcessSource source);
  core::Result<void> OpenHandle();

  ProcessSource source_;
  std::mutex mu_;
  std::optional<ProcessInfo> selfProcessInfo;
};

// Opens the handle now; on failure logs it and returns a service that retries on each sample.
std::shared_ptr<Service> NewService(ProcessSource source = {});

}  // namespace dbpg::process_metrics
