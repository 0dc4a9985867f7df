#pragma once
// The registration in service discovery as a task of the run group, with its
// shutdown hook.

#include "cmd/runtime.hpp"
#include "cmd/terminator.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/task_group.hpp"

namespace dbpg::cmd {

// Adds the registration task (it fails, wrapped "cmd - registerService
// Register failed", only when ctx ends before registration succeeds) and hook
// order 1 "serviceRegistry", which deregisters with the stored DiscoveryID.
void registerService(const core::Context& ctx, core::TaskGroup& group, Terminator& terminator, config::Config& cfg,
                     const Runtime& runtime);

}  // namespace dbpg::cmd
