#include "requests/start_pause_kill.hpp"

#include <fmt/format.h>

#include <set>
#include <span>
#include <vector>

#include "scheduler/child_action.hpp"
#include "scheduler/group_run_state.hpp"
#include "scheduler/kill.hpp"
#include "scheduler/save_policy.hpp"
#include "scheduler/start.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::create_success_response;
using vemto_lib::message::TaskSelector;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskStatus;

constexpr std::string_view pause_log_target = "vemto::daemon::network::message_handler::pause";

bool is_startable_or_resumable(const Task& task) {
    return task.status.is<TaskStatus::Stashed>() || task.status.is<TaskStatus::Queued>() ||
           task.status.is<TaskStatus::Paused>();
}

bool is_running(const Task& task) {
    return task.status.is<TaskStatus::Running>();
}

bool has_process(const Task& task) {
    return task.status.is<TaskStatus::Running>() || task.status.is<TaskStatus::Paused>();
}

// Only a refusal stops a request before its routine: an empty id list refuses nothing, so it
// still reaches the routine and its save.
bool is_refusal(const DaemonResponse& answer) {
    return std::holds_alternative<DaemonResponse::Failure>(answer.variant);
}

// The partition of `requested` with `left_alone` moved from the applied ids to those left out,
// each list still in the request's order.
TaskIdPartition without_ids(std::span<const TaskId> requested, const TaskIdPartition& partition,
                            std::span<const TaskId> left_alone) {
    if (left_alone.empty()) {
        return partition;
    }
    const std::set<TaskId> applied(partition.applied.begin(), partition.applied.end());
    const std::set<TaskId> excluded(left_alone.begin(), left_alone.end());
    TaskIdPartition narrowed;
    for (const TaskId id : requested) {
        const bool applies = applied.contains(id) && !excluded.contains(id);
        (applies ? narrowed.applied : narrowed.left_out).push_back(id);
    }
    return narrowed;
}

// The group named by a Group selector, or the Failure to answer; nothing for other selectors.
std::expected<void, DaemonResponse> check_selected_group(vemto_lib::task::State& state,
                                                         const TaskSelector& selector) {
    if (const auto* group = std::get_if<TaskSelector::Group>(&selector.variant)) {
        if (auto found = check_group_exists(state, group->name); !found) {
            return std::unexpected(std::move(found).error());
        }
    }
    return {};
}

// The running tasks to suspend for a Pause, after pausing the groups it names.
std::vector<TaskId> pause_groups(state::InternalState& state, const TaskSelector& selector) {
    const auto logger = vemto_lib::logging::logger_for(pause_log_target);
    if (const auto* group = std::get_if<TaskSelector::Group>(&selector.variant)) {
        scheduler::set_group_status_keeping_reset(state.state.groups.at(group->name),
                                                  GroupRunState::Paused);
        logger->info("Pausing group {}", group->name);
        std::vector<TaskId> running;
        for (const TaskId task_id : state.task_ids_in_group(group->name)) {
            if (is_running(state.state.tasks.at(task_id))) {
                running.push_back(task_id);
            }
        }
        return running;
    }
    if (std::holds_alternative<TaskSelector::All>(selector.variant)) {
        for (auto& [name, group] : state.state.groups) {
            scheduler::set_group_status_keeping_reset(group, GroupRunState::Paused);
        }
        logger->info("Pausing everything");
        return state.worker_pools.pooled_task_ids();
    }
    return std::get<TaskSelector::TaskIds>(selector.variant).ids;
}

// Only a running task is suspended: suspending a paused one again would leave it stopped after
// the one resume that shows it Running. The trees are stopped together once all have joined.
void suspend_running_tasks(state::InternalState& state, const std::vector<TaskId>& task_ids) {
    scheduler::ChildActionBatch suspends(scheduler::ChildAction::Pause);
    for (const TaskId task_id : task_ids) {
        const auto found = state.state.tasks.find(task_id);
        if (found == state.state.tasks.end()) {
            continue;
        }
        const auto* running = std::get_if<TaskStatus::Running>(&found->second.status.variant);
        if (running == nullptr) {
            continue;
        }
        // Shown Paused as soon as it joins, so an id listed twice is suspended once.
        const TaskStatus::Paused paused{running->enqueued_at, running->start};
        if (suspends.perform_child_action(state, task_id)) {
            state.set_task_status(task_id, paused);
        }
    }
    suspends.run();
}

}  // namespace

DaemonResponse handle_start(const HandlerContext& context, const StateHandle& state,
                            vemto_lib::message::StartRequest request) {
    auto locked = state.lock();
    if (auto checked = check_selected_group(locked->state, request.tasks); !checked) {
        return std::move(checked).error();
    }
    DaemonResponse answer = create_success_response("All groups are being resumed.");
    if (const auto* group = std::get_if<TaskSelector::Group>(&request.tasks.variant)) {
        answer =
            create_success_response(fmt::format("Group \"{}\" is being resumed.", group->name));
    } else if (const auto* ids = std::get_if<TaskSelector::TaskIds>(&request.tasks.variant)) {
        constexpr std::string_view started_text = "Tasks have been started/resumed";
        const auto partition =
            partition_task_ids(locked->state, ids->ids, is_startable_or_resumable);
        answer = create_task_action_response(started_text, partition);
        if (is_refusal(answer)) {
            return answer;
        }
        // Only what the answer reports as started: a locked task is being edited.
        const auto not_started = scheduler::start_tasks(
            context.execution, *locked, TaskSelector{TaskSelector::TaskIds{partition.applied}});
        context.execution.wake.notify();
        // A task the routine left waiting to start (it starts none while a shutdown is pending or
        // too few descriptors are free) is no started task.
        return create_task_action_response(started_text,
                                           without_ids(ids->ids, partition, not_started));
    }
    scheduler::start_tasks(context.execution, *locked, request.tasks);
    context.execution.wake.notify();
    return answer;
}

DaemonResponse handle_pause(const HandlerContext& context, const StateHandle& state,
                            vemto_lib::message::PauseRequest request) {
    auto locked = state.lock();
    if (auto checked = check_selected_group(locked->state, request.tasks); !checked) {
        return std::move(checked).error();
    }
    DaemonResponse answer = create_success_response("All groups are being paused.");
    if (const auto* group = std::get_if<TaskSelector::Group>(&request.tasks.variant)) {
        answer = create_success_response(fmt::format("Group \"{}\" is being paused.", group->name));
    } else if (const auto* ids = std::get_if<TaskSelector::TaskIds>(&request.tasks.variant)) {
        auto partition = partition_task_ids(locked->state, ids->ids, is_running);
        answer = create_task_action_response("Tasks have been paused", partition);
        if (is_refusal(answer)) {
            return answer;
        }
    }
    const auto to_suspend = pause_groups(*locked, request.tasks);
    if (!request.wait) {
        suspend_running_tasks(*locked, to_suspend);
    }
    scheduler::save_state_or_escalate(context.execution, *locked, pause_log_target);
    return answer;
}

DaemonResponse handle_kill(const HandlerContext& context, const StateHandle& state,
                           vemto_lib::message::KillRequest request) {
    auto locked = state.lock();
    if (auto checked = check_selected_group(locked->state, request.tasks); !checked) {
        return std::move(checked).error();
    }
    DaemonResponse answer = create_success_response(
        request.signal ? fmt::format("Sending signal {} to all running tasks.", *request.signal)
                       : std::string("All tasks are being killed. All groups will be paused!!!"));
    if (const auto* group = std::get_if<TaskSelector::Group>(&request.tasks.variant)) {
        answer = create_success_response(
            request.signal
                ? fmt::format("Sending signal {} to all running tasks of group {}.",
                              *request.signal, group->name)
                : fmt::format("All tasks of group \"{}\" are being killed. The group will also "
                              "be paused!!!",
                              group->name));
    } else if (const auto* ids = std::get_if<TaskSelector::TaskIds>(&request.tasks.variant)) {
        const auto partition = partition_task_ids(locked->state, ids->ids, has_process);
        answer = create_task_action_response("Tasks are being killed", partition);
        if (is_refusal(answer)) {
            return answer;
        }
    }
    scheduler::kill_tasks(context.execution, *locked, request.tasks, true, request.signal);
    return answer;
}

}  // namespace vemto::daemon::requests
