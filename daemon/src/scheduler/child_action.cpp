/*
 * Suspends, resumes and kills the process trees of tasks in batches. ChildActionBatch joins each
 * found task's suspend or resume into one platform TreeBatch and remembers the task id with its
 * entry. run() then executes the whole batch and warns, task by task, about the actions that
 * failed. kill_children does the same for kills and then waits on each child, returning one result
 * per child in input order.
 */
#include "scheduler/child_action.hpp"

#include "platform/task_process.hpp"
#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::scheduler {

namespace {

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for("vemto::daemon::process_handler");
}

}  // namespace

std::string_view format_child_action(ChildAction action) {
    return action == ChildAction::Pause ? "Pause" : "Resume";
}

// A task without a process is logged and joins nothing. The false return tells the caller that no
// action was queued for it.
bool ChildActionBatch::perform_child_action(InternalState& state, TaskId task_id) {
    TaskChild* child = state.worker_pools.find_child(task_id);
    if (child == nullptr) {
        logger()->error("Tried to execute action {} to non existing task {}",
                        format_child_action(action_), task_id);
        return false;
    }
    logger()->debug("Executing action {} to {}", format_child_action(action_), task_id);
    run_action_on_process_tree(task_id, *child);
    return true;
}

void ChildActionBatch::run_action_on_process_tree(TaskId task_id, TaskChild& child) {
    // The task id is stored with the batch entry so that run() can name the task whose action
    // failed.
    joined_.emplace_back(
        task_id, action_ == ChildAction::Pause ? child.suspend(batch_) : child.resume(batch_));
}

void ChildActionBatch::run() {
    batch_.run();
    for (const auto& [task_id, entry] : joined_) {
        // A failed suspend or resume is only warned about; the remaining entries are still
        // checked.
        if (auto done = batch_.answer(entry); !done) {
            logger()->warn("Failed to {} the processes of task {}: {}",
                           action_ == ChildAction::Pause ? "suspend" : "resume", task_id,
                           vemto_lib::error::IoError::from_error_code(done.error()).display_text());
        }
    }
}

std::vector<std::expected<void, std::error_code>> kill_children(
    std::span<const ChildOfTask> children) {
    platform::TreeBatch batch;
    std::vector<platform::TreeBatch::Entry> entries;
    for (const auto& [task_id, child] : children) {
        entries.push_back(child->kill(batch));
    }
    batch.run();
    std::vector<std::expected<void, std::error_code>> answers;
    for (std::size_t index = 0; index < children.size(); ++index) {
        const auto& [task_id, child] = children[index];
        auto killed = batch.answer(entries[index]);
        // A process that had already ended counts as killed. Any other kill error is returned as
        // is, without waiting on the child.
        if (!killed && killed.error() != platform::already_ended_error()) {
            answers.push_back(std::move(killed));
            continue;
        }
        if (!killed) {
            logger()->info("Task {} has already finished by itself.", task_id);
        }
        // Waiting reaps a child that was killed or had ended by itself. Its error becomes this
        // child's result.
        if (auto ended = child->wait(); !ended) {
            answers.push_back(std::unexpected(ended.error()));
        } else {
            answers.emplace_back();
        }
    }
    return answers;
}

}  // namespace vemto::daemon::scheduler
