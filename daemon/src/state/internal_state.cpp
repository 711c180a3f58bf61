/*
 * Holds the operations on the daemon's in-memory state: creating and removing groups, setting task
 * statuses, pausing groups after a failure, and finding which tasks a removal has to keep. Every
 * mutator works directly on the `groups` and `tasks` maps inside `state`. Lookups by name or id
 * that match nothing leave the state untouched. `group_waiting_task_ids` reads a plain State and
 * sorts one group's tasks into waiting and other.
 */
#include "state/internal_state.hpp"

namespace vemto::daemon::state {

using vemto_lib::task::GroupRunState;
using vemto_lib::task::Task;

InternalState new_state() {
    InternalState fresh;
    // Created through ensure_group, so the default group gets the same Running, one-parallel
    // settings as any group made on demand.
    fresh.ensure_group(std::string(default_group));
    return fresh;
}

InternalState InternalState::copy_without_processes() const {
    InternalState copy;
    // Only the saved state and the shutdown are carried over; callback_processes and worker_pools
    // stay default-constructed in the copy, and descriptor_shortage_logged starts false.
    copy.state = vemto_lib::task::clone_state(state);
    copy.shutdown = shutdown;
    return copy;
}

Group& InternalState::ensure_group(const std::string& name) {
    // try_emplace inserts only when the name is absent, so an existing group keeps its status and
    // parallel count; either way the stored group is returned.
    return state.groups.try_emplace(name, Group{GroupRunState::Running, 1}).first->second;
}

vemto_lib::Result<void> InternalState::remove_group(std::string_view name) {
    // Checked before any lookup, so the group that tasks fall back to on restore can never be
    // erased here.
    if (name == default_group) {
        return std::unexpected(
            vemto_lib::error::LibraryError::Generic{"You cannot remove the default group."});
    }
    // Only the map entry goes; tasks still naming this group keep the name, and
    // group_waiting_task_ids then returns nothing for it.
    if (const auto group = state.groups.find(std::string(name)); group != state.groups.end()) {
        state.groups.erase(group);
    }
    return {};
}

void InternalState::set_task_status(TaskId task_id, TaskStatus status) {
    // find rather than operator[], so a task that is already gone is not recreated with only a
    // status.
    if (const auto task = state.tasks.find(task_id); task != state.tasks.end()) {
        task->second.status = std::move(status);
    }
}

void InternalState::pause_groups_on_failure(bool pause_group_on_failure, bool pause_all_on_failure,
                                            std::string_view group) {
    const auto pause = [](Group& g) {
        if (g.status != GroupRunState::Reset) {
            g.status = GroupRunState::Paused;
        }
    };
    // Example: a failure in group "a" with both settings true pauses only "a", because the group
    // setting is checked first; with only the second set, every group not in Reset is paused.
    if (pause_group_on_failure) {
        if (const auto found = state.groups.find(std::string(group)); found != state.groups.end()) {
            pause(found->second);
        }
    } else if (pause_all_on_failure) {
        for (auto& [name, g] : state.groups) {
            pause(g);
        }
    }
}

// A task may not go while an unfinished task that stays depends on it, nor while an unfinished
// task it is needed by is itself needed. One walk from the staying unfinished tasks towards their
// dependencies, expanding each unfinished task once, finds them all; a hand-edited cycle ends
// because nothing is expanded twice.
std::set<TaskId> InternalState::needed_by_staying_tasks(const std::set<TaskId>& to_remove) const {
    std::set<TaskId> needed;
    std::set<TaskId> expanded;
    std::vector<TaskId> pending;
    for (const auto& [id, task] : state.tasks) {
        if (!task.status.is<TaskStatus::Done>() && !to_remove.contains(id)) {
            expanded.insert(id);
            pending.push_back(id);
        }
    }
    // Example: a staying, unfinished task 3 depends on 2 (unfinished, in to_remove), which depends
    // on 1 (Done). Expanding 3 adds 2 to needed and pushes it; expanding 2 adds 1, which is Done
    // and so not pushed. The result is {1, 2}.
    while (!pending.empty()) {
        // at() finds every popped id, because only ids present in the task map are ever pushed.
        const Task& dependant = state.tasks.at(pending.back());
        pending.pop_back();
        for (const TaskId dependency : dependant.dependencies) {
            // Inserted even for an unknown or Done id, so the result can hold ids that are outside
            // to_remove or not in the map.
            needed.insert(dependency);
            const auto found = state.tasks.find(dependency);
            if (found != state.tasks.end() && !found->second.status.is<TaskStatus::Done>() &&
                expanded.insert(dependency).second) {
                pending.push_back(dependency);
            }
        }
    }
    return needed;
}

void InternalState::forget_dependencies_on(const std::set<TaskId>& removed) {
    for (auto& [id, task] : state.tasks) {
        // Runs over every task, including the removed ones themselves.
        std::erase_if(task.dependencies,
                      [&removed](TaskId dependency) { return removed.contains(dependency); });
    }
}

std::vector<TaskId> InternalState::task_ids_in_group(std::string_view group) const {
    std::vector<TaskId> ids;
    for (const auto& [id, task] : state.tasks) {
        // Ids come out in the task map's iteration order.
        if (task.group == group) {
            ids.push_back(id);
        }
    }
    return ids;
}

GroupTaskIds group_waiting_task_ids(const State& state, std::string_view group) {
    GroupTaskIds ids;
    if (!state.groups.contains(std::string(group))) {
        return ids;
    }
    for (const auto& [id, task] : state.tasks) {
        if (task.group != group) {
            continue;
        }
        // get_if yields null for any status other than Stashed, so a plain stash, like every other
        // non-queued status, lands in `other`.
        const auto* stashed = std::get_if<TaskStatus::Stashed>(&task.status.variant);
        const bool waiting =
            task.status.is<TaskStatus::Queued>() || (stashed && stashed->enqueue_at.has_value());
        (waiting ? ids.waiting : ids.other).push_back(id);
    }
    return ids;
}

}  // namespace vemto::daemon::state
