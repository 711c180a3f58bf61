/*
 * Keeps the task table consistent for a pass. Tasks are removed together with their logs and with
 * the references to them in other tasks' dependencies. Resets complete once their pools drain,
 * stashed tasks are queued when their time comes, and queued tasks whose dependencies did not
 * succeed are ended. Only the delayed enqueue step saves by itself.
 */
#include "scheduler/queue_maintenance.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "scheduler/callbacks.hpp"
#include "scheduler/save_policy.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/task_log/task_log.hpp"

namespace vemto::daemon::scheduler {

namespace {

using state::TaskId;
using vemto_lib::task::DateTime;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::Task;
using vemto_lib::task::TaskOutcome;
using vemto_lib::task::TaskStatus;

constexpr std::string_view log_target = "vemto::daemon::task_handler";

// A missing dependency counts as not failed, so removing a dependency does not fail its
// dependents; any Done outcome other than Success counts as failed.
bool ended_without_success(const InternalState& state, TaskId task_id) {
    const auto found = state.state.tasks.find(task_id);
    if (found == state.state.tasks.end()) {
        return false;
    }
    const auto* done = std::get_if<TaskStatus::Done>(&found->second.status.variant);
    return done != nullptr && !done->result.is<TaskOutcome::Success>();
}

bool has_failed_dependency(const InternalState& state, const Task& task) {
    return std::ranges::any_of(task.dependencies, [&](TaskId dependency) {
        return ended_without_success(state, dependency);
    });
}

bool group_is_paused(const InternalState& state, const std::string& name) {
    const auto group = state.state.groups.find(name);
    return group != state.state.groups.end() && group->second.status == GroupRunState::Paused;
}

}  // namespace

std::set<TaskId> remove_tasks(const ExecutionContext& context, InternalState& state,
                              std::span<const TaskId> task_ids) {
    std::set<TaskId> removed;
    for (const TaskId task_id : task_ids) {
        // erase returns 0 for an absent or already removed id, so neither its log nor a duplicate
        // is touched: removing [4, 4, 9] with 9 absent yields {4}.
        if (state.state.tasks.erase(task_id) != 0) {
            // A later task that gets this id must not show an old task's output.
            vemto_lib::task_log::remove_task_log(task_id, context.vemto_directory);
            removed.insert(task_id);
        }
    }
    // Done once with every removed id, after the loop.
    state.forget_dependencies_on(removed);
    return removed;
}

void complete_group_resets(const ExecutionContext& context, InternalState& state) {
    for (auto& [name, group] : state.state.groups) {
        if (group.status != GroupRunState::Reset) {
            continue;
        }
        const auto pool = state.worker_pools.pools.find(name);
        // A group whose pool still holds children waits for a later pass; a group with no pool
        // entry counts as empty.
        if (pool != state.worker_pools.pools.end() && !pool->second.empty()) {
            continue;
        }
        remove_tasks(context, state, state.task_ids_in_group(name));
        group.status = GroupRunState::Running;
    }
}

void enqueue_delayed_tasks(const ExecutionContext& context, InternalState& state) {
    bool changed = false;
    for (auto& [task_id, task] : state.state.tasks) {
        const auto* stashed = std::get_if<TaskStatus::Stashed>(&task.status.variant);
        // A stashed task without an enqueue time stays stashed; one whose time equals now is
        // queued, since only a later time is skipped.
        if (stashed == nullptr || !stashed->enqueue_at || *stashed->enqueue_at > DateTime::now()) {
            continue;
        }
        vemto_lib::logging::logger_for(log_target)->info("Enqueuing delayed task : {}", task_id);
        task.status = TaskStatus::Queued{DateTime::now()};
        changed = true;
    }
    if (changed) {
        scheduler::save_state_or_escalate(context, state, log_target);
    }
}

void fail_tasks_with_failed_dependencies(const ExecutionContext& context, InternalState& state) {
    std::vector<TaskId> failing;
    // Collected before any status changes, because ended_without_success reads the very statuses
    // this step overwrites.
    for (const auto& [task_id, task] : state.state.tasks) {
        if (task.status.is<TaskStatus::Queued>() && has_failed_dependency(state, task)) {
            failing.push_back(task_id);
        }
    }
    for (const TaskId task_id : failing) {
        Task& task = state.state.tasks.at(task_id);
        // Tasks of a paused group stay queued and are checked again on later passes.
        if (group_is_paused(state, task.group)) {
            continue;
        }
        const auto& queued = std::get<TaskStatus::Queued>(task.status.variant);
        // The task never ran, so its start and end are both taken at this moment.
        const DateTime start = DateTime::now();
        task.status = TaskStatus::Done{queued.enqueued_at, start, DateTime::now(),
                                       TaskOutcome::DependencyFailed{}};
        // The callback gets a copy of the task as it stands now.
        const Task copy = task;
        scheduler::spawn_callback(context, state, copy);
    }
}

void maintain_queue(const ExecutionContext& context, InternalState& state) {
    // Resets run first, so their tasks are gone before the later steps look at them; delayed tasks
    // are queued before the dependency check, so they can be failed in the same pass.
    complete_group_resets(context, state);
    enqueue_delayed_tasks(context, state);
    fail_tasks_with_failed_dependencies(context, state);
}

}  // namespace vemto::daemon::scheduler
