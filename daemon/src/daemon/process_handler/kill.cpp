/*
 * Sends a kill to the child of every task id held in the worker pools through kill_child, then
 * saves the state once. A missing child or a failed kill is only logged, so one bad entry cannot
 * keep the other children running.
 */
#include "daemon/process_handler/kill.hpp"

#include "daemon/process_handler/child_action.hpp"
#include "daemon/task_handler.hpp"
#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::process_handler {

namespace {

constexpr std::string_view log_target = "vemto::daemon::process_handler::kill";

}  // namespace

void kill_all_tasks(const ExecutionContext& context, internal_state::InternalState& state) {
    const auto logger = vemto_lib::logging::logger_for(log_target);
    logger->info("Killing all running tasks");
    for (const TaskId task_id : state.worker_pools.pooled_task_ids()) {
        TaskChild* child = state.worker_pools.find_child(task_id);
        if (child == nullptr) {
            logger->warn("Tried to kill non-existing child: {}", task_id);
            continue;
        }
        if (auto killed = kill_child(task_id, *child); !killed) {
            logger->warn("Failed to send kill to task {} child process {} with error {}", task_id,
                         child->pid(),
                         vemto_lib::error::IoError::from_error_code(killed.error()).display_text());
        }
    }
    // Runs even when kills failed. When reached from request_shutdown, the shutdown is already
    // recorded, so a failed save's escalation returns without killing everything a second time.
    task_handler::save_state_or_escalate(context, state, log_target);
}

}  // namespace vemto::daemon::process_handler
