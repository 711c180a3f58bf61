/*
 * Implements the three steps of editing waiting tasks, each under the state lock: handing out a
 * task's editable fields while wrapping its status in Locked, putting the wrapped status back
 * unchanged, and writing edited fields back while putting it back. The file-local unlock helper
 * undoes the Locked wrapper for both later steps, so either one succeeds for a task only after
 * handle_edit_request has locked it. Only the last step saves the state and wakes task execution.
 */
#include "requests/edit.hpp"

#include <fmt/format.h>

#include <string>

#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/settings/aliases.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::create_failure_response;
using vemto_lib::message::create_success_response;
using vemto_lib::task::TaskStatus;

// Puts a locked task's previous status back; false when the task is not locked.
bool unlock(Task& task) {
    // Locked keeps the status it replaced in previous_status; any other status counts as not
    // locked.
    auto* locked = std::get_if<TaskStatus::Locked>(&task.status.variant);
    if (locked == nullptr) {
        return false;
    }
    // The status is moved into a local first because locked points into task.status itself:
    // assigning straight from *locked would overwrite the variant that holds the value being
    // assigned.
    TaskStatus previous = std::move(*locked->previous_status);
    task.status = std::move(previous);
    return true;
}

}  // namespace

DaemonResponse handle_edit_request(const StateHandle& state, const std::vector<TaskId>& task_ids) {
    auto locked = state.lock();
    std::vector<vemto_lib::message::EditableTask> editable;
    for (TaskId id : task_ids) {
        const auto found = locked->state.tasks.find(id);
        if (found == locked->state.tasks.end()) {
            return create_failure_response("No task with this id.");
        }
        Task& task = found->second;
        // A task that is already Locked fails this check too, so a second edit request for the
        // same id is refused while the first edit is still open.
        if (!task.status.is<TaskStatus::Stashed>() && !task.status.is<TaskStatus::Queued>()) {
            return create_failure_response("You can only edit a queued/stashed task");
        }
        // Wrapping keeps the old status for unlock to restore, and the editable fields are built
        // after it from the task as it now stands.
        task.status = TaskStatus::Locked::wrapping(task.status);
        editable.push_back(vemto_lib::message::build_editable_task(task));
    }
    return DaemonResponse{DaemonResponse::Edit{std::move(editable)}};
}

DaemonResponse handle_edit_restore(const StateHandle& state, const std::vector<TaskId>& task_ids) {
    auto locked = state.lock();
    std::vector<std::string> problems;
    for (TaskId id : task_ids) {
        const auto found = locked->state.tasks.find(id);
        if (found == locked->state.tasks.end()) {
            // Unlike the edit request, every id is tried and each problem is collected, so the
            // tasks that can be unlocked are unlocked even when the answer is a failure.
            problems.push_back(fmt::format("No task with id {}! Cannot be unlocked.", id));
        } else if (!unlock(found->second)) {
            problems.push_back(fmt::format("Task {} isn't locked! Cannot be unlocked", id));
        }
    }
    if (problems.empty()) {
        return create_success_response(
            fmt::format("The requested task ids have been restored their previous state: {}",
                        vemto_lib::format::debug_text(task_ids)));
    }
    return create_failure_response(
        fmt::format("Some tasks couldn't be unlocked:\n{}", fmt::join(problems, "\n")));
}

DaemonResponse handle_edited_tasks(const HandlerContext& context, const StateHandle& state,
                                   std::vector<vemto_lib::message::EditableTask> tasks) {
    // The aliases file is read before the lock: no other holder waits on this file.
    std::vector<std::string> commands;
    // Aliases are expanded in the same order as tasks, so commands[index] belongs to tasks[index]
    // in the loop below.
    commands.reserve(tasks.size());
    for (const auto& edited : tasks) {
        commands.push_back(
            vemto_lib::settings::insert_alias(context.configuration, edited.original_command));
    }

    auto locked = state.lock();
    // A failure part way through leaves the earlier tasks unlocked, updated and saved, and the
    // later ones still Locked.
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        auto& edited = tasks[index];
        const auto found = locked->state.tasks.find(edited.id);
        if (found == locked->state.tasks.end()) {
            return create_failure_response(
                fmt::format("Task to edit has gone away: {}", edited.id));
        }
        Task& task = found->second;
        // unlock runs before any field is written, so a task that is no longer locked is left as
        // it was.
        if (!unlock(task)) {
            return create_failure_response(fmt::format("Task {} is no longer locked.", edited.id));
        }
        // original_command keeps the text as the user wrote it, while command gets the
        // alias-expanded form computed before the lock.
        task.original_command = std::move(edited.original_command);
        task.command = std::move(commands[index]);
        task.path = std::move(edited.path);
        task.label = std::move(edited.label);
        task.priority = edited.priority;
        // A failed save answers at once: this task's changes stay in memory unsaved, and the tasks
        // after it stay locked.
        if (auto failed = save_failure_answer(context.execution.save_state(*locked))) {
            return *std::move(failed);
        }
    }
    // Execution is woken only after the loop, once every listed task has its previous status back
    // and can be considered for starting.
    context.execution.wake.notify();
    return create_success_response("All tasks have been updated");
}

}  // namespace vemto::daemon::requests
