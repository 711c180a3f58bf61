#pragma once

#include <set>
#include <span>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"

// The steps of a pass that keep the queue consistent before anything starts, so that a delayed
// task that becomes queued, or a group whose reset completes, can start in the same pass.
namespace vemto::daemon::scheduler {

using state::InternalState;

// Removes the tasks that exist with their logs (an id listed twice once) and takes their ids out
// of the remaining tasks' dependencies: a later task may be given one of those ids. Returns the
// ids removed. Whoever removes tasks (Remove, Clean, a completed reset) removes them through it.
std::set<state::TaskId> remove_tasks(const ExecutionContext& context, InternalState& state,
                                     std::span<const state::TaskId> task_ids);

// For every group in Reset whose worker pool is empty: removes all its tasks (as remove_tasks
// does) and sets the group Running again. Saved with the next save.
void complete_group_resets(const ExecutionContext& context, InternalState& state);

// Queues every stashed task whose enqueue time has come, and saves once when any did.
void enqueue_delayed_tasks(const ExecutionContext& context, InternalState& state);

// Ends queued tasks with a dependency that ended without success as DependencyFailed (with their
// callbacks), except in paused groups. Decided on the statuses at the start of the step, so a
// chain fails one link per pass. Saved with the next save.
void fail_tasks_with_failed_dependencies(const ExecutionContext& context, InternalState& state);

// The three steps above, in that order.
void maintain_queue(const ExecutionContext& context, InternalState& state);

}  // namespace vemto::daemon::scheduler
