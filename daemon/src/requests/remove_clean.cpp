/*
 * Removes tasks by id, or all finished tasks that match a Clean request. Both handlers take the
 * lock and ask which tasks unfinished remaining tasks still need, so that those are kept. They
 * remove the rest through scheduler::remove_tasks and save while releasing the lock. A failed save
 * is answered with the save's Failure, and the removal stays in memory.
 */
#include "requests/remove_clean.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>
#include <vector>

#include "scheduler/queue_maintenance.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::task::TaskStatus;

// Only Running and Paused tasks are refused here; every other status may go.
bool is_removable_status(const TaskStatus& status) {
    return !status.is<TaskStatus::Running>() && !status.is<TaskStatus::Paused>();
}

}  // namespace

DaemonResponse handle_remove(const HandlerContext& context, const StateHandle& state,
                             const std::vector<TaskId>& task_ids) {
    auto locked = state.lock();
    std::vector<TaskId> candidates;
    std::vector<TaskId> not_removed;
    // Example: ids {4, 9} with 9 unknown gives candidate 4 and not_removed 9, in request order.
    for (TaskId id : task_ids) {
        const auto found = locked->state.tasks.find(id);
        const bool candidate =
            found != locked->state.tasks.end() && is_removable_status(found->second.status);
        (candidate ? candidates : not_removed).push_back(id);
    }

    // Checking the candidates one by one, each against those not refused before it, refuses
    // exactly the ones that an unfinished task outside the list needs, directly or through
    // unfinished tasks: refusing a candidate only refuses others that such a task needs through
    // it. So one walk over the dependencies answers for all of them.
    const std::set<TaskId> listed(candidates.begin(), candidates.end());
    const std::set<TaskId> needed = locked->needed_by_staying_tasks(listed);
    std::vector<TaskId> removable;
    std::set<TaskId> refused;
    for (const TaskId id : candidates) {
        if (!needed.contains(id)) {
            removable.push_back(id);
        } else if (refused.insert(id).second) {
            not_removed.push_back(id);
        }
    }

    candidates = std::move(removable);
    scheduler::remove_tasks(context.execution, *locked, candidates);
    // On a failed save the tasks are already gone from memory; the Failure is returned and the
    // task handler is not woken.
    if (auto failed =
            save_failure_answer(context.execution.save_state.and_unlock(std::move(locked)))) {
        return *std::move(failed);
    }
    context.execution.wake.notify();
    return create_task_action_response("Tasks removed from list", candidates, not_removed);
}

DaemonResponse handle_clean(const HandlerContext& context, const StateHandle& state,
                            const vemto_lib::message::CleanRequest& request) {
    auto locked = state.lock();
    // With no listed tasks, a Done task is kept while any remaining unfinished task needs it.
    const std::set<TaskId> needed = locked->needed_by_staying_tasks({});
    std::vector<TaskId> finished;
    for (const auto& [id, task] : locked->state.tasks) {
        const auto* done = std::get_if<TaskStatus::Done>(&task.status.variant);
        // Example: successful_only with group "build" takes only Done tasks of "build" whose
        // outcome is Success.
        const bool goes = done != nullptr && !needed.contains(id) &&
                          (!request.successful_only ||
                           done->result.is<vemto_lib::task::TaskOutcome::Success>()) &&
                          (!request.group || task.group == *request.group);
        if (goes) {
            finished.push_back(id);
        }
    }

    scheduler::remove_tasks(context.execution, *locked, finished);
    if (auto failed =
            save_failure_answer(context.execution.save_state.and_unlock(std::move(locked)))) {
        return *std::move(failed);
    }
    // That request is answered "All successfully finished tasks have been removed from group
    // 'build'".
    return vemto_lib::message::create_success_response(fmt::format(
        "All{} finished tasks have been removed{}", request.successful_only ? " successfully" : "",
        request.group ? fmt::format(" from group '{}'", *request.group) : ""));
}

}  // namespace vemto::daemon::requests
