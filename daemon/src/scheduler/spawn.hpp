#pragma once

#include <vector>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"

namespace vemto::daemon::scheduler {

using state::InternalState;
using state::TaskId;
using vemto_lib::task::Task;

enum class NextStart {
    // No task may start.
    none,
    // It started (or its failure to start was recorded): the caller saves before the next start.
    started,
    // Too few descriptors were free: the task stays Queued, and nothing more should start until
    // running tasks end and give theirs back.
    waits_for_descriptors,
};

// Starts the queued task that comes first among those that may start, highest priority first
// (then lowest id), within its group's parallel limit; none once a shutdown is pending.
NextStart start_next_task(const ExecutionContext& context, InternalState& state);

// Whether the task may start now: queued, its group running with a free slot, and every
// dependency that still exists ended with Success.
bool is_startable(const InternalState& state, const Task& task);

// Highest priority first, then lowest id.
void sort_by_priority_then_id(std::vector<const Task*>& tasks);

// Starts one Queued or Stashed task, whatever its group's state and free slots. A task that
// cannot start ends Done with FailedToSpawn. A task locked for editing, a task of any other
// status, any task once a shutdown is pending and any task while too few descriptors are free
// (it could start later) are left as they are. True when the task changed; the caller saves it.
bool spawn_task_process(const ExecutionContext& context, InternalState& state, TaskId task_id);

}  // namespace vemto::daemon::scheduler
