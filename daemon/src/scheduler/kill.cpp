#include "scheduler/kill.hpp"

#include <algorithm>
#include <vector>

#include "scheduler/child_action.hpp"
#include "scheduler/group_run_state.hpp"
#include "scheduler/save_policy.hpp"
#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::scheduler {

namespace {

using state::TaskId;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskStatus;

constexpr std::string_view log_target = "vemto::daemon::process_handler::kill";

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for(log_target);
}

std::string error_text(std::error_code error) {
    return vemto_lib::error::IoError::from_error_code(error).display_text();
}

// The ids to act on, after pausing what the selector asks to pause; none when the selector
// names a group that does not exist.
std::optional<std::vector<TaskId>> select_tasks(InternalState& state, const TaskSelector& selector,
                                                bool issued_by_user) {
    if (const auto* ids = std::get_if<TaskSelector::TaskIds>(&selector.variant)) {
        return ids->ids;
    }
    if (const auto* by_group = std::get_if<TaskSelector::Group>(&selector.variant)) {
        const auto group = state.state.groups.find(by_group->name);
        if (group == state.state.groups.end()) {
            return std::nullopt;
        }
        if (issued_by_user &&
            !state::group_waiting_task_ids(state.state, by_group->name).waiting.empty()) {
            set_group_status_keeping_reset(group->second, GroupRunState::Paused);
        }
        std::vector<TaskId> selected;
        for (const TaskId task_id : state.task_ids_in_group(by_group->name)) {
            const auto& status = state.state.tasks.at(task_id).status;
            if (status.is<TaskStatus::Running>() || status.is<TaskStatus::Paused>()) {
                selected.push_back(task_id);
            }
        }
        logger()->info("Killing tasks of group {}", by_group->name);
        return selected;
    }
    if (issued_by_user) {
        const bool anything_waits = std::ranges::any_of(state.state.groups, [&](const auto& group) {
            return !state::group_waiting_task_ids(state.state, group.first).waiting.empty();
        });
        if (anything_waits) {
            for (auto& [name, group] : state.state.groups) {
                set_group_status_keeping_reset(group, GroupRunState::Paused);
            }
        }
    }
    logger()->info("Killing all running tasks");
    return state.worker_pools.pooled_task_ids();
}

void signal_task(TaskId task_id, platform::TaskChild& child, TaskSignal signal) {
    std::expected<void, std::error_code> sent;
    switch (signal) {
        case TaskSignal::SigStop:
            run_action_on_process_tree(task_id, child, ChildAction::Pause);
            return;
        case TaskSignal::SigCont:
            run_action_on_process_tree(task_id, child, ChildAction::Resume);
            return;
        case TaskSignal::SigInt:
            sent = child.send_signal(platform::EndingSignal::Interrupt);
            break;
        case TaskSignal::SigTerm:
            sent = child.send_signal(platform::EndingSignal::Terminate);
            break;
        case TaskSignal::SigKill:
            sent = child.send_signal(platform::EndingSignal::Kill);
            break;
    }
    if (!sent) {
        logger()->warn("Failed to send signal to task {} with error: {}", task_id,
                       error_text(sent.error()));
    }
}

}  // namespace

void kill_tasks(const ExecutionContext& context, state::InternalState& state,
                const TaskSelector& selector, bool issued_by_user,
                std::optional<TaskSignal> signal) {
    const auto selected = select_tasks(state, selector, issued_by_user);
    if (!selected) {
        return;
    }
    for (const TaskId task_id : *selected) {
        platform::TaskChild* child = state.worker_pools.find_child(task_id);
        if (child == nullptr) {
            logger()->warn("Tried to kill non-existing child: {}", task_id);
            continue;
        }
        if (signal) {
            signal_task(task_id, *child, *signal);
            continue;
        }
        if (auto killed = kill_child(task_id, *child); !killed) {
            logger()->warn("Failed to send kill to task {} child process {} with error {}", task_id,
                           child->pid(), error_text(killed.error()));
        }
    }
    scheduler::save_state_or_escalate(context, state, log_target);
}

}  // namespace vemto::daemon::scheduler
