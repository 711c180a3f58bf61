#include "scheduler/start.hpp"

#include <algorithm>
#include <iterator>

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

// A task still Queued or Stashed once every copy of its id has been handled was refused each time
// for a pending shutdown or too few free descriptors: it waits to start. Any other task either got
// its process (perhaps from a later copy, once descriptors were freed) or cannot start at all, such
// as one whose start failed and so made it Done.
bool waits_to_start(const InternalState& state, TaskId task_id) {
    const auto found = state.state.tasks.find(task_id);
    if (found == state.state.tasks.end()) {
        return false;
    }
    const auto& status = found->second.status;
    return status.is<TaskStatus::Queued>() || status.is<TaskStatus::Stashed>();
}

// Starts the ids in order and returns those left waiting to start. An id listed again after its
// task got a process is resumed like any id with a process (and warned about, as its task runs)
// rather than started a second time. What waits is judged only after the last copy: a copy refused
// for want of descriptors says nothing of a task that a later copy then started.
std::vector<TaskId> spawn_in_order(const ExecutionContext& context, InternalState& state,
                                   const std::vector<TaskId>& task_ids) {
    for (const TaskId task_id : task_ids) {
        if (state.worker_pools.has_child(task_id)) {
            resume_tasks(state, {task_id});
        } else if (scheduler::spawn_task_process(context, state, task_id)) {
            // A started task is on disk before the next one starts.
            scheduler::save_state_or_escalate(context, state, log_target);
        }
    }
    std::vector<TaskId> waiting;
    std::ranges::copy_if(task_ids, std::back_inserter(waiting),
                         [&](TaskId task_id) { return waits_to_start(state, task_id); });
    return waiting;
}

}  // namespace

std::vector<TaskId> start_tasks(const ExecutionContext& context, InternalState& state,
                                const TaskSelector& selector) {
    std::vector<TaskId> not_started;
    if (const auto* ids = std::get_if<TaskSelector::TaskIds>(&selector.variant)) {
        std::vector<TaskId> with_process;
        std::vector<TaskId> to_spawn;
        for (const TaskId task_id : ids->ids) {
            (state.worker_pools.has_child(task_id) ? with_process : to_spawn).push_back(task_id);
        }
        resume_tasks(state, with_process);
        not_started = spawn_in_order(context, state, to_spawn);
    } else if (const auto* by_group = std::get_if<TaskSelector::Group>(&selector.variant)) {
        const auto group = state.state.groups.find(by_group->name);
        if (group == state.state.groups.end()) {
            return {};
        }
        set_group_status_keeping_reset(group->second, GroupRunState::Running);
        logger()->info("Resuming group {}", by_group->name);
        std::vector<TaskId> paused;
        for (const TaskId task_id : state.task_ids_in_group(by_group->name)) {
            if (state.state.tasks.at(task_id).status.is<TaskStatus::Paused>()) {
                paused.push_back(task_id);
            }
        }
        resume_tasks(state, paused);
    } else {
        logger()->info("Resuming everything");
        for (auto& [name, group] : state.state.groups) {
            set_group_status_keeping_reset(group, GroupRunState::Running);
        }
        resume_tasks(state, state.worker_pools.pooled_task_ids());
    }
    scheduler::save_state_or_escalate(context, state, log_target);
    return not_started;
}

void resume_tasks(InternalState& state, const std::vector<TaskId>& task_ids) {
    ChildActionBatch resumes(ChildAction::Resume);
    for (const TaskId task_id : task_ids) {
        const auto found = state.state.tasks.find(task_id);
        if (!state.worker_pools.has_child(task_id) || found == state.state.tasks.end()) {
            continue;
        }
        const auto& status = found->second.status;
        if (status.is<TaskStatus::Done>()) {
            logger()->warn("Tried to resume finished task: {}",
                           vemto_lib::task::debug_task(found->second));
            continue;
        }
        const auto* paused = std::get_if<TaskStatus::Paused>(&status.variant);
        if (paused == nullptr) {
            logger()->warn("Tried to resume unpaused task: {}",
                           vemto_lib::task::debug_task(found->second));
            continue;
        }
        // Shown Running as soon as it joins, so an id listed twice is resumed once.
        const TaskStatus::Running resumed{paused->enqueued_at, paused->start};
        if (resumes.perform_child_action(state, task_id)) {
            state.set_task_status(task_id, resumed);
        }
    }
    resumes.run();
}

}  // namespace vemto::daemon::scheduler
