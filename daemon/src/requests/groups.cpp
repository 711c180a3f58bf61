/*
 * Answers the group, parallel and env requests, each one checking, changing and saving while it
 * holds the state lock. A group request adds a group together with an empty worker pool, removes
 * an empty non-default group along with its pool, or else lists the groups; during removal, a
 * missing or non-empty pool starts an emergency shutdown. A parallel request changes a group's
 * limit and wakes execution, and an env request sets or unsets an environment variable of a
 * stashed or queued task. Every change goes through a save before its success answer is given.
 */
#include "requests/groups.hpp"

#include <fmt/format.h>

#include "scheduler/shutdown.hpp"
#include "vemto_lib/task/task_status.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::create_failure_response;
using vemto_lib::message::create_success_response;
using vemto_lib::message::EnvRequest;
using vemto_lib::message::GroupRequest;
using vemto_lib::task::TaskStatus;

// The success text once the state is saved, with the lock kept.
DaemonResponse saved_or_failure(const HandlerContext& context, const state::InternalState& state,
                                std::string success_text) {
    // save_failure_answer yields an answer only when the save failed; otherwise value_or falls
    // back to the success text.
    return save_failure_answer(context.execution.save_state(state))
        .value_or(create_success_response(std::move(success_text)));
}

// A group without its own empty pool means task execution lost track of processes; nothing the
// daemon does with that state can be trusted, so it ends once every task is killed.
void end_daemon_after_broken_worker_pools(const HandlerContext& context,
                                          state::InternalState& state) {
    // The shutdown is requested with the caller's lock still held, since it is handed the locked
    // state directly.
    scheduler::request_shutdown(context.execution, state, state::ShutdownKind::Emergency);
}

DaemonResponse add_group(const HandlerContext& context, state::InternalState& state,
                         GroupRequest::Add& add) {
    // A duplicate name is refused before anything in the state changes.
    if (state.state.groups.contains(add.name)) {
        return create_failure_response(fmt::format("Group \"{}\" already exists", add.name));
    }
    auto& group = state.ensure_group(add.name);
    // Without an explicit count, the group keeps whatever parallel_tasks ensure_group gave it.
    if (add.parallel_tasks) {
        group.parallel_tasks = *add.parallel_tasks;
    }
    // Each group is paired with its own pool here; remove_group below treats a group without a
    // pool as broken state.
    state.worker_pools.pools.insert_or_assign(add.name, state::WorkerPool{});
    return saved_or_failure(context, state,
                            fmt::format("New group \"{}\" has been created", add.name));
}

DaemonResponse remove_group(const HandlerContext& context, state::InternalState& state,
                            const GroupRequest::Remove& remove) {
    if (auto group = check_group_exists(state.state, remove.name); !group) {
        return std::move(group).error();
    }
    // The default group is refused only after the existence check, so an unknown name always gets
    // the existence failure.
    if (remove.name == state::default_group) {
        return create_failure_response("You cannot delete the default group");
    }
    // A task of any status keeps its group; once no task is left in it, its pool is expected to be
    // empty.
    if (!state.task_ids_in_group(remove.name).empty()) {
        return create_failure_response("You cannot remove a group, if there're still tasks in it.");
    }
    const auto pool = state.worker_pools.pools.find(remove.name);
    if (pool == state.worker_pools.pools.end() || !pool->second.empty()) {
        end_daemon_after_broken_worker_pools(context, state);
        return create_failure_response(
            pool == state.worker_pools.pools.end()
                ? "Encountered an group without an worker pool, while removing a group. This is a "
                  "critical error. Please report this bug."
                : "Encountered a non-empty worker pool, while removing a group. This is a critical "
                  "error. Please report this bug.");
    }
    // The pool is erased only after the group's removal succeeds, so a failure here leaves the
    // group and its pool paired.
    if (auto removed = state.remove_group(remove.name); !removed) {
        return create_failure_response(fmt::format(
            "Error while removing group: \"{}\"", vemto_lib::error::display_text(removed.error())));
    }
    state.worker_pools.pools.erase(pool);
    return saved_or_failure(context, state,
                            fmt::format("Group \"{}\" has been removed", remove.name));
}

bool is_waiting(const TaskStatus& status) {
    return status.is<TaskStatus::Stashed>() || status.is<TaskStatus::Queued>();
}

}  // namespace

DaemonResponse handle_group(const HandlerContext& context, const StateHandle& state,
                            GroupRequest request) {
    auto locked = state.lock();
    // Add and Remove are tried in turn; any other request kind lists the groups, read while the
    // lock is held.
    if (auto* add = std::get_if<GroupRequest::Add>(&request.variant)) {
        return add_group(context, *locked, *add);
    }
    if (const auto* remove = std::get_if<GroupRequest::Remove>(&request.variant)) {
        return remove_group(context, *locked, *remove);
    }
    return DaemonResponse{
        DaemonResponse::Group{vemto_lib::message::GroupResponse{locked->state.groups}}};
}

DaemonResponse handle_parallel(const HandlerContext& context, const StateHandle& state,
                               vemto_lib::message::ParallelRequest request) {
    auto locked = state.lock();
    auto group = check_group_exists(locked->state, request.group);
    if (!group) {
        return std::move(group).error();
    }
    (*group)->parallel_tasks = request.parallel_tasks;
    // The new limit is set in memory before the save. The wake that follows lets execution act on
    // it, for example by starting more tasks after the limit was raised.
    auto answer =
        answer_once_saved(context.execution.save_state, std::move(locked),
                          create_success_response(fmt::format(
                              "Parallel tasks setting for group \"{}\" adjusted", request.group)));
    context.execution.wake.notify();
    return answer;
}

DaemonResponse handle_env(const HandlerContext& context, const StateHandle& state,
                          EnvRequest request) {
    // Both Set and Unset carry task_id, so the id is read before the lock without needing to know
    // which change was sent.
    const TaskId task_id = std::visit([](const auto& change) { return change.task_id; },
                                      request.variant);
    auto locked = state.lock();
    const auto task = locked->state.tasks.find(task_id);
    if (task == locked->state.tasks.end()) {
        return create_failure_response(fmt::format("No task with id {}", task_id));
    }
    // Only waiting tasks may change their environment; running, locked and finished tasks are
    // refused.
    if (!is_waiting(task->second.status)) {
        return create_failure_response("You can only edit stashed or queued tasks");
    }
    auto& envs = task->second.envs;
    if (auto* set = std::get_if<EnvRequest::Set>(&request.variant)) {
        envs.insert_or_assign(std::move(set->key), std::move(set->value));
        return saved_or_failure(context, *locked, "Environment variable set.");
    }
    // With Set handled above, this expects Unset to be the only other alternative; std::get throws
    // if the variant holds anything else.
    const auto& unset = std::get<EnvRequest::Unset>(request.variant);
    // erase returns how many entries it removed, so 0 means the key was absent and nothing is
    // saved.
    if (envs.erase(unset.key) == 0) {
        return create_failure_response(
            fmt::format("No environment variable with key '{}' found.", unset.key));
    }
    return saved_or_failure(context, *locked, "Environment variable unset.");
}

}  // namespace vemto::daemon::requests
