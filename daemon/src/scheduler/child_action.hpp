#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/task_child.hpp"
#include "state/internal_state.hpp"

namespace vemto::daemon::scheduler {

using platform::TaskChild;

using state::InternalState;
using state::TaskId;

// What pausing and resuming do to a task's whole process tree.
enum class ChildAction : std::uint8_t { Pause = 0, Resume = 1 };

std::string_view format_child_action(ChildAction action);

// Pauses or resumes the process trees of many tasks together: the tasks join first, and one run
// then acts on all their trees, reading the process table once per walk for all of them. A
// failure is logged per task, never returned.
class ChildActionBatch {
  public:
    explicit ChildActionBatch(ChildAction action) : action_(action) {}

    // The task's pooled child joins. False, with an error line, when the task has none; the
    // task's status is the caller's business.
    bool perform_child_action(InternalState& state, TaskId task_id);

    // The child joins as it is.
    void run_action_on_process_tree(TaskId task_id, TaskChild& child);

    void run();

  private:
    ChildAction action_;
    platform::TreeBatch batch_;
    std::vector<std::pair<TaskId, platform::TreeBatch::Entry>> joined_;
};

struct ChildOfTask {
    TaskId task_id;
    TaskChild* child;
};

// Kills the children's whole trees together, then waits for each leader. One answer per child, in
// their order; a child that had already ended by itself counts as killed.
std::vector<std::expected<void, std::error_code>> kill_children(
    std::span<const ChildOfTask> children);

}  // namespace vemto::daemon::scheduler
