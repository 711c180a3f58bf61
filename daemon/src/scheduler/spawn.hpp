#pragma once

#include <vector>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"

namespace vemto::daemon::scheduler {

using state::InternalState;
using state::TaskId;
using vemto_lib::task::Task;

// Starts, one after the other, every queued task that may start, highest priority first
// (then lowest id), within each group's parallel limit. True when it started any, which saved
// the state.
bool spawn_eligible_tasks(const ExecutionContext& context, InternalState& state);

// Whether the task may start now: queued, its group running with a free slot, and every
// dependency that still exists ended with Success.
bool is_startable(const InternalState& state, const Task& task);

// Highest priority first, then lowest id.
void sort_by_priority_then_id(std::vector<const Task*>& tasks);

// Starts one Queued, Stashed or Locked task, whatever its group's state and free slots. A task
// that cannot start ends Done with FailedToSpawn; every outcome is saved.
void spawn_task_process(const ExecutionContext& context, InternalState& state, TaskId task_id);

}  // namespace vemto::daemon::scheduler
