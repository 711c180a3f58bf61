#pragma once

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"

namespace vemto::daemon::scheduler {

// Kills the process tree of every task in a worker pool, waiting for each to end, and saves
// the state. Statuses stay as they are: the next pass finishes the killed tasks, Failed with
// exit code 1.
void kill_all_tasks(const ExecutionContext& context, state::InternalState& state);

}  // namespace vemto::daemon::scheduler
