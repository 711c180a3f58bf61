#include "requests/add.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "scheduler/start.hpp"
#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/settings/aliases.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskStatus;

// The id after the largest one in use; nothing once the largest possible id is taken, where the
// next one would wrap around to an id that may be in use.
std::optional<TaskId> next_task_id(const vemto_lib::task::State& state) {
    if (state.tasks.empty()) {
        return TaskId{0};
    }
    const TaskId largest = state.tasks.rbegin()->first;
    if (largest == std::numeric_limits<TaskId>::max()) {
        return std::nullopt;
    }
    return largest + 1;
}

}  // namespace

DaemonResponse handle_add(const HandlerContext& context, const StateHandle& state,
                          vemto_lib::message::NewTaskRequest request) {
    // The aliases file is read before the lock: no other holder waits on this file.
    std::string command = vemto_lib::settings::insert_alias(context.configuration, request.command);

    auto locked = state.lock();
    auto& tasks_and_groups = locked->state;

    auto group = check_group_exists(tasks_and_groups, request.group);
    if (!group) {
        return std::move(group).error();
    }
    if ((*group)->status == GroupRunState::Reset) {
        return vemto_lib::message::create_failure_response(
            fmt::format("Group {} is being reset. Please try again in a bit.", request.group));
    }

    const auto task_id = next_task_id(tasks_and_groups);
    if (!task_id) {
        return vemto_lib::message::create_failure_response(
            "Unable to add task: no task id is left.");
    }

    std::vector<TaskId> missing;
    for (TaskId dependency : request.dependencies) {
        if (!tasks_and_groups.tasks.contains(dependency)) {
            missing.push_back(dependency);
        }
    }
    if (!missing.empty()) {
        return vemto_lib::message::create_failure_response(
            fmt::format("Unable to setup dependencies : task(s) {} not found",
                        vemto_lib::format::debug_text(missing)));
    }

    // One reading of the clock for both times: a second one would make the task enqueued
    // before it was created.
    const auto now = vemto_lib::time::DateTime::now();
    TaskStatus status = TaskStatus::Queued{now};
    if (request.stashed || request.enqueue_at) {
        status = TaskStatus::Stashed{request.enqueue_at};
    }
    vemto_lib::task::Task task = vemto_lib::task::create_task(
        request.command, request.path, std::move(request.envs), request.group, std::move(status),
        std::move(request.dependencies), request.priority.value_or(0), std::move(request.label));
    task.created_at = now;
    task.command = std::move(command);
    std::ranges::sort(task.dependencies);
    const auto repeated = std::ranges::unique(task.dependencies);
    task.dependencies.erase(repeated.begin(), repeated.end());

    const bool group_is_paused = (*group)->status == GroupRunState::Paused;

    task.id = *task_id;
    tasks_and_groups.tasks.emplace(*task_id, std::move(task));

    DaemonResponse added{DaemonResponse::AddedTask{
        vemto_lib::message::AddedTaskResponse{*task_id, request.enqueue_at, group_is_paused}}};
    if (!request.start_immediately) {
        // Nothing is left to do under the lock: other clients go on while the save waits.
        if (auto failed =
                save_failure_answer(context.execution.save_state.and_unlock(std::move(locked)))) {
            return *std::move(failed);
        }
        context.execution.wake.notify();
        return added;
    }
    // The start acts on the task just added: the lock stays held, so no other client can lock,
    // switch or stash it in between.
    if (auto failed = save_failure_answer(context.execution.save_state(*locked))) {
        return *std::move(failed);
    }
    scheduler::start_tasks(
        context.execution, *locked,
        vemto_lib::message::TaskSelector{vemto_lib::message::TaskSelector::TaskIds{{*task_id}}});
    context.execution.wake.notify();
    return added;
}

}  // namespace vemto::daemon::requests
