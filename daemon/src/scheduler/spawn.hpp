#pragma once

#include <vector>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"

namespace vemto::daemon::scheduler {

using state::InternalState;
using state::TaskId;
using vemto_lib::task::Task;

// Starts the queued task that comes first among those that may start, highest priority first
// (then lowest id), within its group's parallel limit; none once a shutdown is pending. True
// when it started one (or recorded its failure to start), which the caller saves before the
// next start.
bool start_next_task(const ExecutionContext& context, InternalState& state);

// Whether the task may start now: queued, its group running with a free slot, and every
// dependency that still exists ended with Success.
bool is_startable(const InternalState& state, const Task& task);

// Highest priority first, then lowest id.
void sort_by_priority_then_id(std::vector<const Task*>& tasks);

// Starts one Queued or Stashed task, whatever its group's state and free slots. A task that
// cannot start ends Done with FailedToSpawn. A task locked for editing, a task of any other
// status and any task once a shutdown is pending are left as they are. True when the task
// changed; the caller saves it.
bool spawn_task_process(const ExecutionContext& context, InternalState& state, TaskId task_id);

}  // namespace vemto::daemon::scheduler
