/*
 * Samples the watched process through one handle that is kept between calls, because CPU use is
 * measured from the previous sample. The mutex guards the handle, and OpenHandle expects its
 * caller to hold it.
 */
#include "process_metrics/service.hpp"

#include <unistd.h>

#include "observability/system_logger.hpp"

namespace dbpg::process_metrics {

Service::Service(ProcessSource source) : source_(std::move(source)) {
  // Resolved once here, so OpenHandle never sees the 0 that stands for this process.
  if (source_.pid == 0) source_.pid = static_cast<int>(::getpid());
}

core::Result<void> Service::OpenHandle() {
  auto info = ProcessInfo::Open(source_.proc_root, source_.pid);
  if (!info) return core::Fail(info.error());
  selfProcessInfo = std::move(*info);
  return {};
}

core::Result<Desc> Service::DoStats(const core::Context& ctx) {
  // Held for the whole sample, since Percent replaces the stored baseline.
  std::lock_guard lock(mu_);
  // Empty after a failed open, so each call tries again until one succeeds.
  if (!selfProcessInfo) {
    if (auto r = OpenHandle(); !r)
      return core::Fail(r.error().Wrap("metrics_service Service DoStats NewProcess failed"));
  }
  const auto& log = observability::Logger();
  Desc desc;
  if (auto cpu = selfProcessInfo->Percent()) {
    desc.Cpu = *cpu;
  } else {
    // Cpu keeps its default 0, and memory is still read.
    log.ErrorfWithCtx(ctx, "metrics_service Service DoStats selfProcessInfo.Percent failed: {}", cpu.error().What());
  }
  if (auto memory = selfProcessInfo->MemoryPercent()) {
    desc.Memory = static_cast<double>(*memory);
  } else {
    log.ErrorfWithCtx(ctx, "metrics_service Service DoStats selfProcessInfo.MemoryPercent failed: {}",
                      memory.error().What());
  }
  return desc;
}

std::shared_ptr<Service> NewService(ProcessSource source) {
  auto service = std::make_shared<Service>(std::move(source));
  std::lock_guard lock(service->mu_);
  if (auto r = service->OpenHandle(); !r) {
    observability::Logger().Errorf("metrics_service NewService NewProcess failed: {}", r.error().What());
  }
  return service;
}

}  // namespace dbpg::process_metrics
