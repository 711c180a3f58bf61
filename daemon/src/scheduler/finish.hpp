#pragma once

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"

namespace vemto::daemon::scheduler {

// Records every task whose process has ended as Done with its outcome (Success for exit code 0,
// Failed with any other code, Errored when polling failed), frees its worker slot, pauses
// groups after a failure as the settings say. True when anything ended: the caller saves.
bool handle_finished_tasks(const ExecutionContext& context, state::InternalState& state);

}  // namespace vemto::daemon::scheduler
