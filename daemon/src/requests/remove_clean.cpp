#include "requests/remove_clean.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "vemto_lib/task_log/task_log.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::task::TaskStatus;

bool is_removable_status(const TaskStatus& status) {
    return !status.is<TaskStatus::Running>() && !status.is<TaskStatus::Paused>();
}

void remove_task(const HandlerContext& context, state::InternalState& state, TaskId id) {
    if (state.state.tasks.erase(id) != 0) {
        vemto_lib::task_log::remove_task_log(id, context.execution.vemto_directory);
    }
}

}  // namespace

DaemonResponse handle_remove(const HandlerContext& context, const StateHandle& state,
                             const std::vector<TaskId>& task_ids) {
    auto locked = state.lock();
    std::vector<TaskId> candidates;
    std::vector<TaskId> not_removed;
    for (TaskId id : task_ids) {
        const auto found = locked->state.tasks.find(id);
        const bool candidate =
            found != locked->state.tasks.end() && is_removable_status(found->second.status);
        (candidate ? candidates : not_removed).push_back(id);
    }

    // Refusing one candidate shrinks the set the later ones are checked against. An earlier
    // candidate never needs a second look: the check follows whole chains of dependants, so a
    // refused task on an accepted one's chain would have refused that one as well.
    for (std::size_t index = 0; index < candidates.size();) {
        const TaskId id = candidates[index];
        const std::set<TaskId> together(candidates.begin(), candidates.end());
        if (locked->check_removable(id, together)) {
            ++index;
            continue;
        }
        not_removed.push_back(id);
        std::erase(candidates, id);
    }

    for (TaskId id : candidates) {
        remove_task(context, *locked, id);
    }
    if (auto failed = save_failure_answer(context.execution.save_state.and_unlock(std::move(locked)))) {
        return *std::move(failed);
    }
    context.execution.wake.notify();
    return create_task_action_response("Tasks removed from list", candidates, not_removed);
}

DaemonResponse handle_clean(const HandlerContext& context, const StateHandle& state,
                            const vemto_lib::message::CleanRequest& request) {
    auto locked = state.lock();
    std::vector<TaskId> finished;
    for (const auto& [id, task] : locked->state.tasks) {
        if (task.status.is<TaskStatus::Done>()) {
            finished.push_back(id);
        }
    }
    for (TaskId id : finished) {
        const Task& task = locked->state.tasks.at(id);
        const auto& done = std::get<TaskStatus::Done>(task.status.variant);
        const bool stays =
            !locked->check_removable(id, {}) ||
            (request.successful_only && !done.result.is<vemto_lib::task::TaskOutcome::Success>()) ||
            (request.group && task.group != *request.group);
        if (!stays) {
            remove_task(context, *locked, id);
        }
    }
    if (auto failed = save_failure_answer(context.execution.save_state.and_unlock(std::move(locked)))) {
        return *std::move(failed);
    }
    return vemto_lib::message::create_success_response(fmt::format(
        "All{} finished tasks have been removed{}", request.successful_only ? " successfully" : "",
        request.group ? fmt::format(" from group '{}'", *request.group) : ""));
}

}  // namespace vemto::daemon::requests
