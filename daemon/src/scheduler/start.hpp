#pragma once

#include <vector>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"
#include "vemto_lib/message/request.hpp"

namespace vemto::daemon::scheduler {

using state::InternalState;
using state::TaskId;
using vemto_lib::message::TaskSelector;

// Starts or resumes work at once, and saves the state; the caller's lock stays held. Ids: the
// tasks with a process are resumed together, then the others are started in the order given,
// whatever their group's state and free slots (but never a task locked for editing, nor once a
// shutdown is pending); an id listed again once its task has a process counts as one with a
// process. A group, or every group, is set Running (a group being reset stays in Reset) and its
// paused tasks are resumed. A group that does not exist changes and saves nothing. Returns the
// listed ids whose task was left waiting to start (a shutdown is pending, or too few descriptors
// were free for every copy of its id), in the order given (none for a group or every group).
std::vector<TaskId> start_tasks(const ExecutionContext& context, InternalState& state,
                                const TaskSelector& selector);

// Resumes the process trees of the paused tasks together and shows them Running with their
// earlier times. Any other status gets a warning; a task without a process is left alone. Saves
// nothing.
void resume_tasks(InternalState& state, const std::vector<TaskId>& task_ids);

}  // namespace vemto::daemon::scheduler
