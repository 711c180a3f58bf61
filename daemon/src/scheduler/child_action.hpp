#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <system_error>

#include "platform/task_child.hpp"
#include "state/internal_state.hpp"

namespace vemto::daemon::scheduler {

using platform::TaskChild;

using state::InternalState;
using state::TaskId;

// What pausing and resuming do to a task's whole process tree.
enum class ChildAction : std::uint8_t { Pause = 0, Resume = 1 };

std::string_view format_child_action(ChildAction action);

// Applies the action to the child's whole process tree. A failure is logged, never returned.
void run_action_on_process_tree(TaskId task_id, TaskChild& child, ChildAction action);

// Applies the action to the process tree of the task's pooled child. False, with an error
// line, when the task has no child; the task's status is the caller's business.
bool perform_child_action(InternalState& state, TaskId task_id, ChildAction action);

// Kills the child's whole tree and waits for its leader to end. A child that had already ended
// by itself counts as killed.
std::expected<void, std::error_code> kill_child(TaskId task_id, TaskChild& child);

}  // namespace vemto::daemon::scheduler
