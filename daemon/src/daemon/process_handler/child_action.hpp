#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <system_error>

#include "daemon/internal_state/state.hpp"
#include "daemon/process_handler/task_child.hpp"

namespace vemto::daemon::process_handler {

using internal_state::InternalState;
using internal_state::TaskId;

// What pausing and resuming do to a task's whole process tree.
enum class ChildAction : std::uint8_t { Pause = 0, Resume = 1 };

std::string_view format_child_action(ChildAction action);

// Applies the action to the process tree of the task's pooled child. False, with an error
// line, when the task has no child; the task's status is the caller's business.
bool perform_child_action(InternalState& state, TaskId task_id, ChildAction action);

// Kills the child's whole tree and waits for its leader to end. A child that had already ended
// by itself counts as killed.
std::expected<void, std::error_code> kill_child(TaskId task_id, TaskChild& child);

}  // namespace vemto::daemon::process_handler
