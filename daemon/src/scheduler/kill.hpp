#pragma once

#include <optional>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"
#include "vemto_lib/message/request.hpp"
#include "vemto_lib/message/task_signal.hpp"

namespace vemto::daemon::scheduler {

using vemto_lib::message::TaskSelector;
using vemto_lib::message::TaskSignal;

// The one way to kill tasks or signal them. Selects the tasks (ids as given; a group's running
// and paused tasks; every pooled task), kills each one's process tree and waits for it, or
// delivers `signal` instead, and saves the state once. A group that does not exist changes and
// saves nothing. `issued_by_user` (a client's Kill) also pauses the group, or every group, that
// still has waiting tasks, so they do not start right away; a group being reset stays in Reset.
// Statuses stay as they are: the next pass finishes killed tasks, Failed with exit code 1.
void kill_tasks(const ExecutionContext& context, state::InternalState& state,
                const TaskSelector& selector, bool issued_by_user,
                std::optional<TaskSignal> signal);

}  // namespace vemto::daemon::scheduler
