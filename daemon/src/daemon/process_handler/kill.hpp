#pragma once

#include "daemon/internal_state/state.hpp"
#include "daemon/process_handler/execution_context.hpp"

namespace vemto::daemon::process_handler {

// Kills the process tree of every task in a worker pool, waiting for each to end, and saves
// the state. Statuses stay as they are: the next pass finishes the killed tasks, Failed with
// exit code 1.
void kill_all_tasks(const ExecutionContext& context, internal_state::InternalState& state);

}  // namespace vemto::daemon::process_handler
