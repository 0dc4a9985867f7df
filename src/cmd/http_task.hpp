#pragma once
// The HTTP server as a task of the run group, with its shutdown hook.

#include "cmd/runtime.hpp"
#include "cmd/terminator.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/task_group.hpp"

namespace dbpg::cmd {

// Adds the serving task (every request context derives from `ctx`) and hook
// order 2 "httpServer". The task always ends with an error, logged and
// wrapped "cmd startHttpServer Start failed", which starts the shutdown.
void startHttpServer(const core::Context& ctx, core::TaskGroup& group, Terminator& terminator,
                     const config::Config& cfg, const Runtime& runtime);

}  // namespace dbpg::cmd
