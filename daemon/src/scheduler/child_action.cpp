#include "scheduler/child_action.hpp"

#include "platform/task_process.hpp"
#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::scheduler {

namespace {

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for("vemto::daemon::process_handler");
}

}  // namespace

std::string_view format_child_action(ChildAction action) {
    return action == ChildAction::Pause ? "Pause" : "Resume";
}

void run_action_on_process_tree(TaskId task_id, TaskChild& child, ChildAction action) {
    auto done = action == ChildAction::Pause ? child.suspend() : child.resume();
    if (!done) {
        logger()->warn("Failed to {} the processes of task {}: {}",
                       action == ChildAction::Pause ? "suspend" : "resume", task_id,
                       vemto_lib::error::IoError::from_error_code(done.error()).display_text());
    }
}

bool perform_child_action(InternalState& state, TaskId task_id, ChildAction action) {
    TaskChild* child = state.worker_pools.find_child(task_id);
    if (child == nullptr) {
        logger()->error("Tried to execute action {} to non existing task {}",
                        format_child_action(action), task_id);
        return false;
    }
    logger()->debug("Executing action {} to {}", format_child_action(action), task_id);
    run_action_on_process_tree(task_id, *child, action);
    return true;
}

std::expected<void, std::error_code> kill_child(TaskId task_id, TaskChild& child) {
    auto killed = child.kill();
    if (!killed) {
        if (killed.error() != platform::already_ended_error()) {
            return killed;
        }
        logger()->info("Task {} has already finished by itself.", task_id);
    }
    if (auto ended = child.wait(); !ended) {
        return std::unexpected(ended.error());
    }
    return {};
}

}  // namespace vemto::daemon::scheduler
