/*
 * Resolves a selector to task ids, pausing groups with waiting tasks when a user asked, then looks
 * up each id's pooled child. Either every selected tree is killed and its leader waited for, or
 * one signal is delivered through a batch that runs once for all children. Answers are read back
 * by index. The state is saved once at the end, and a save failure escalates to an emergency
 * shutdown. Task statuses are not changed here.
 */
#include "scheduler/kill.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "scheduler/child_action.hpp"
#include "scheduler/group_run_state.hpp"
#include "scheduler/save_policy.hpp"
#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::scheduler {

namespace {

using state::TaskId;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskStatus;

constexpr std::string_view log_target = "vemto::daemon::process_handler::kill";

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for(log_target);
}

std::string error_text(std::error_code error) {
    return vemto_lib::error::IoError::from_error_code(error).display_text();
}

// The ids to act on, after pausing what the selector asks to pause; none when the selector
// names a group that does not exist.
std::optional<std::vector<TaskId>> select_tasks(InternalState& state, const TaskSelector& selector,
                                                bool issued_by_user) {
    // Ids are returned as given, even those without a child; kill_tasks drops those later with a
    // warning.
    if (const auto* ids = std::get_if<TaskSelector::TaskIds>(&selector.variant)) {
        return ids->ids;
    }
    if (const auto* by_group = std::get_if<TaskSelector::Group>(&selector.variant)) {
        const auto group = state.state.groups.find(by_group->name);
        if (group == state.state.groups.end()) {
            return std::nullopt;
        }
        // Only a user's kill pauses, and only when the group still has waiting tasks; a group with
        // nothing waiting keeps its run state.
        if (issued_by_user &&
            !state::group_waiting_task_ids(state.state, by_group->name).waiting.empty()) {
            set_group_status_keeping_reset(group->second, GroupRunState::Paused);
        }
        std::vector<TaskId> selected;
        for (const TaskId task_id : state.task_ids_in_group(by_group->name)) {
            const auto& status = state.state.tasks.at(task_id).status;
            // Queued, stashed and done tasks of the group are left alone.
            if (status.is<TaskStatus::Running>() || status.is<TaskStatus::Paused>()) {
                selected.push_back(task_id);
            }
        }
        logger()->info("Killing tasks of group {}", by_group->name);
        return selected;
    }
    // The selector names all tasks: if any group has a waiting task, every group is paused,
    // including groups with nothing waiting.
    if (issued_by_user) {
        const bool anything_waits = std::ranges::any_of(state.state.groups, [&](const auto& group) {
            return !state::group_waiting_task_ids(state.state, group.first).waiting.empty();
        });
        if (anything_waits) {
            for (auto& [name, group] : state.state.groups) {
                set_group_status_keeping_reset(group, GroupRunState::Paused);
            }
        }
    }
    logger()->info("Killing all running tasks");
    // Every task with a pooled child, whatever its status.
    return state.worker_pools.pooled_task_ids();
}

// SigStop and SigCont pause and resume the trees as a Pause and a Start do; the other signals
// end them.
void signal_tasks(std::span<const ChildOfTask> children, TaskSignal signal) {
    if (signal == TaskSignal::SigStop || signal == TaskSignal::SigCont) {
        ChildActionBatch actions(signal == TaskSignal::SigStop ? ChildAction::Pause
                                                               : ChildAction::Resume);
        for (const auto& [task_id, child] : children) {
            actions.run_action_on_process_tree(task_id, *child);
        }
        actions.run();
        return;
    }
    // SigInt maps to Interrupt, SigTerm to Terminate, and any other value to Kill.
    const auto ending = signal == TaskSignal::SigInt    ? platform::EndingSignal::Interrupt
                        : signal == TaskSignal::SigTerm ? platform::EndingSignal::Terminate
                                                        : platform::EndingSignal::Kill;
    platform::TreeBatch batch;
    std::vector<platform::TreeBatch::Entry> entries;
    for (const auto& [task_id, child] : children) {
        // Entries are pushed in the children's order, so entries[index] answers for
        // children[index] once the batch has run.
        entries.push_back(child->send_signal(batch, ending));
    }
    // Nothing is sent until the batch runs; the answers are read only after it.
    batch.run();
    for (std::size_t index = 0; index < children.size(); ++index) {
        if (auto sent = batch.answer(entries[index]); !sent) {
            logger()->warn("Failed to send signal to task {} with error: {}",
                           children[index].task_id, error_text(sent.error()));
        }
    }
}

void kill_children_logged(std::span<const ChildOfTask> children) {
    // kill_children gives one answer per child in the same order, so the index pairs each answer
    // with its task.
    const auto answers = kill_children(children);
    for (std::size_t index = 0; index < children.size(); ++index) {
        if (const auto& killed = answers[index]; !killed) {
            logger()->warn("Failed to send kill to task {} child process {} with error {}",
                           children[index].task_id, children[index].child->pid(),
                           error_text(killed.error()));
        }
    }
}

}  // namespace

void kill_tasks(const ExecutionContext& context, state::InternalState& state,
                const TaskSelector& selector, bool issued_by_user,
                std::optional<TaskSignal> signal) {
    const auto selected = select_tasks(state, selector, issued_by_user);
    if (!selected) {
        return;
    }
    std::vector<ChildOfTask> children;
    // Ids without a pooled child are skipped with a warning, and the remaining children are still
    // acted on.
    for (const TaskId task_id : *selected) {
        platform::TaskChild* child = state.worker_pools.find_child(task_id);
        if (child == nullptr) {
            logger()->warn("Tried to kill non-existing child: {}", task_id);
            continue;
        }
        children.push_back({task_id, child});
    }
    if (signal) {
        signal_tasks(children, *signal);
    } else {
        kill_children_logged(children);
    }
    // Saved even when no child was found or every signal failed; only a missing group returned
    // earlier without saving.
    scheduler::save_state_or_escalate(context, state, log_target);
}

}  // namespace vemto::daemon::scheduler
