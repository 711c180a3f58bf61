#include "scheduler/start.hpp"

#include "scheduler/child_action.hpp"
#include "scheduler/group_run_state.hpp"
#include "scheduler/save_policy.hpp"
#include "scheduler/spawn.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::scheduler {

namespace {

using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskStatus;

constexpr std::string_view log_target = "vemto::daemon::process_handler::start";

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for(log_target);
}

}  // namespace

std::vector<TaskId> start_tasks(const ExecutionContext& context, InternalState& state,
                                const TaskSelector& selector) {
    std::vector<TaskId> not_started;
    if (const auto* ids = std::get_if<TaskSelector::TaskIds>(&selector.variant)) {
        for (const TaskId task_id : ids->ids) {
            if (state.worker_pools.has_child(task_id)) {
                resume_task(state, task_id);
            } else if (scheduler::spawn_task_process(context, state, task_id)) {
                // A started task is on disk before the next one starts.
                scheduler::save_state_or_escalate(context, state, log_target);
            } else {
                not_started.push_back(task_id);
            }
        }
    } else if (const auto* by_group = std::get_if<TaskSelector::Group>(&selector.variant)) {
        const auto group = state.state.groups.find(by_group->name);
        if (group == state.state.groups.end()) {
            return {};
        }
        set_group_status_keeping_reset(group->second, GroupRunState::Running);
        logger()->info("Resuming group {}", by_group->name);
        for (const TaskId task_id : state.task_ids_in_group(by_group->name)) {
            if (state.state.tasks.at(task_id).status.is<TaskStatus::Paused>()) {
                resume_task(state, task_id);
            }
        }
    } else {
        logger()->info("Resuming everything");
        for (auto& [name, group] : state.state.groups) {
            set_group_status_keeping_reset(group, GroupRunState::Running);
        }
        for (const TaskId task_id : state.worker_pools.pooled_task_ids()) {
            resume_task(state, task_id);
        }
    }
    scheduler::save_state_or_escalate(context, state, log_target);
    return not_started;
}

void resume_task(InternalState& state, TaskId task_id) {
    const auto found = state.state.tasks.find(task_id);
    if (!state.worker_pools.has_child(task_id) || found == state.state.tasks.end()) {
        return;
    }
    const auto& status = found->second.status;
    if (status.is<TaskStatus::Done>()) {
        logger()->warn("Tried to resume finished task: {}",
                       vemto_lib::task::debug_task(found->second));
        return;
    }
    const auto* paused = std::get_if<TaskStatus::Paused>(&status.variant);
    if (paused == nullptr) {
        logger()->warn("Tried to resume unpaused task: {}",
                       vemto_lib::task::debug_task(found->second));
        return;
    }
    const TaskStatus::Running resumed{paused->enqueued_at, paused->start};
    if (perform_child_action(state, task_id, ChildAction::Resume)) {
        state.set_task_status(task_id, resumed);
    }
}

}  // namespace vemto::daemon::scheduler
