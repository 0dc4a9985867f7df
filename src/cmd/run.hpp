#pragma once
// The `run` sub-command: the long-running service.

#include <chrono>

#include "config/config.hpp"

namespace dbpg::cmd {

// Longest time the shutdown hooks may take once the run context is done.
inline constexpr std::chrono::seconds kTerminationBound{30};

// Serves until a signal or a failed task ends the run, then shuts down in
// order. Returns the exit status: 0 when a signal ended the run, 1 when a task
// did (after the hooks ran); a shutdown past the bound ends the process with
// status 1.
int Run(config::Config& cfg);

// Prints "Running with N CPUs" and returns N, the worker thread count.
unsigned runtimeConfig();

}  // namespace dbpg::cmd
