#pragma once

#include "daemon/internal_state/state.hpp"
#include "daemon/process_handler/execution_context.hpp"

namespace vemto::daemon::process_handler {

// Records every task whose process has ended as Done with its outcome (Success for exit code 0,
// Failed with any other code, Errored when polling failed), frees its worker slot, pauses
// groups after a failure as the settings say, and saves the state once when anything ended.
void handle_finished_tasks(const ExecutionContext& context, internal_state::InternalState& state);

}  // namespace vemto::daemon::process_handler
