#include "requests/restart_reset.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "scheduler/kill.hpp"
#include "scheduler/start.hpp"
#include "vemto_lib/settings/aliases.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::ResetTarget;
using vemto_lib::message::TaskSelector;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskStatus;

bool is_done(const Task& task) {
    return task.status.is<TaskStatus::Done>();
}

}  // namespace

DaemonResponse handle_restart(const HandlerContext& context, const StateHandle& state,
                              vemto_lib::message::RestartRequest request) {
    std::vector<TaskId> listed;
    // The aliases file is read before the lock: no other holder waits on this file.
    std::vector<std::string> commands;
    for (const auto& entry : request.tasks) {
        listed.push_back(entry.task_id);
        commands.push_back(
            vemto_lib::settings::insert_alias(context.configuration, entry.original_command));
    }

    auto locked = state.lock();
    const auto partition = partition_task_ids(locked->state, listed, is_done);
    std::vector<TaskId> restarted;
    for (std::size_t i = 0; i < request.tasks.size(); ++i) {
        auto& entry = request.tasks[i];
        const auto found = locked->state.tasks.find(entry.task_id);
        if (found == locked->state.tasks.end() || !is_done(found->second)) {
            continue;
        }
        Task& task = found->second;
        task.status = request.stashed
                          ? TaskStatus(TaskStatus::Stashed{std::nullopt})
                          : TaskStatus(TaskStatus::Queued{vemto_lib::time::DateTime::now()});
        task.original_command = std::move(entry.original_command);
        task.command = std::move(commands[i]);
        task.path = std::move(entry.path);
        task.label = std::move(entry.label);
        task.priority = entry.priority;
        restarted.push_back(entry.task_id);
    }
    auto answer = create_task_action_response("Tasks has restarted", partition);
    if (restarted.empty()) {
        return answer;
    }
    if (!request.start_immediately) {
        answer =
            answer_once_saved(context.execution.save_state, std::move(locked), std::move(answer));
        context.execution.wake.notify();
        return answer;
    }
    // The restart is on disk before the start creates the new log: a crash in between must not
    // bring the old command and result back beside the new command's output. The lock stays
    // held, so that no other client changes the tasks before they start.
    if (auto failed = save_failure_answer(context.execution.save_state(*locked))) {
        return *std::move(failed);
    }
    // Only the tasks restarted here: an answer that says a task failed must not start it.
    scheduler::start_tasks(context.execution, *locked,
                           TaskSelector{TaskSelector::TaskIds{std::move(restarted)}});
    context.execution.wake.notify();
    return answer;
}

DaemonResponse handle_reset(const HandlerContext& context, const StateHandle& state,
                            vemto_lib::message::ResetRequest request) {
    auto locked = state.lock();
    auto& groups = locked->state.groups;
    if (const auto* named = std::get_if<ResetTarget::Groups>(&request.target.variant)) {
        for (const auto& name : named->names) {
            if (!groups.contains(name)) {
                return vemto_lib::message::create_failure_response(
                    fmt::format("Group '{}' doesn't exist.", name));
            }
        }
        for (const auto& name : named->names) {
            groups.at(name).status = GroupRunState::Reset;
            scheduler::kill_tasks(context.execution, *locked,
                                  TaskSelector{TaskSelector::Group{name}}, false, std::nullopt);
        }
    } else {
        for (auto& [name, group] : groups) {
            group.status = GroupRunState::Reset;
        }
        scheduler::kill_tasks(context.execution, *locked, TaskSelector{TaskSelector::All{}}, false,
                              std::nullopt);
    }
    context.execution.wake.notify();
    return vemto_lib::message::create_success_response("Everything is being reset right now.");
}

}  // namespace vemto::daemon::requests
