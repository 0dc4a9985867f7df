#pragma once
// The `run` sub-command: the long-running service.

#include <chrono>

#include <memory>

#include "config/config.hpp"

namespace dbpg::core {
class BlockingPool;
}  // namespace dbpg::core

namespace dbpg::cmd {

// Longest time the shutdown hooks may take once the run context is done.
inline constexpr std::chrono::seconds kTerminationBound{30};

// Serves until a signal or a failed task ends the run, then shuts down in
// order. Returns the exit status: 0 when a signal ended the run, 1 when a task
// did (after the hooks ran); a shutdown past the bound ends the process with
// status 1. The HTTP server and the outbound clients share one io_context of
// one thread per available CPU; blocking work goes to `blocking`, which the
// caller stops once the last log line may have been written.
int Run(config::Config& cfg, std::shared_ptr<core::BlockingPool> blocking);

// Prints "Running with N CPUs" and returns N, the worker thread count.
unsigned runtimeConfig();

}  // namespace dbpg::cmd
