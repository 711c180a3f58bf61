#include "scheduler/kill.hpp"

#include "scheduler/child_action.hpp"
#include "scheduler/shutdown.hpp"
#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::scheduler {

namespace {

constexpr std::string_view log_target = "vemto::daemon::process_handler::kill";

}  // namespace

void kill_all_tasks(const ExecutionContext& context, state::InternalState& state) {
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
    scheduler::save_state_or_escalate(context, state, log_target);
}

}  // namespace vemto::daemon::scheduler
