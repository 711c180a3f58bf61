/*
 * Polls each pooled child without blocking, then turns each that ended, or could not be polled,
 * into a Done task. Each is taken out of its worker slot and gets Done with the times kept from
 * Running or Paused, and its callback gets a copy of the task. Groups are paused as the settings
 * say. Internal invariants (the group, the slot or the task still existing) end the daemon through
 * fatal_error rather than being skipped.
 */
#include "scheduler/finish.hpp"

#include <fmt/format.h>

#include "errors/fatal_error.hpp"
#include "scheduler/callbacks.hpp"
#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/task_log/task_log.hpp"

namespace vemto::daemon::scheduler {

namespace {

using state::InternalState;
using state::TaskId;
using state::WorkerId;
using vemto_lib::task::DateTime;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskOutcome;
using vemto_lib::task::TaskStatus;

constexpr std::string_view log_target = "vemto::daemon::process_handler::finish";

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for(log_target);
}

// One per child that needs finishing; `poll_error` set means try_wait failed and the task becomes
// Errored, empty means the child exited. The group is copied by name because the slot holding it
// is erased later.
struct FinishedEntry {
    std::string group;
    WorkerId worker_id = 0;
    TaskId task_id = 0;
    std::optional<std::error_code> poll_error;
};

// All children are collected before any slot is erased, since finishing erases from the pools this
// loop walks. A poll that succeeds with no value means the child still runs and is skipped.
std::vector<FinishedEntry> poll_children(InternalState& state) {
    std::vector<FinishedEntry> finished;
    for (auto& [group, pool] : state.worker_pools.pools) {
        for (auto& [worker_id, entry] : pool) {
            auto polled = entry.child->try_wait();
            if (!polled) {
                finished.push_back({group, worker_id, entry.task_id, polled.error()});
            } else if (polled->has_value()) {
                finished.push_back({group, worker_id, entry.task_id, std::nullopt});
            }
        }
    }
    return finished;
}

// The child is moved out before the slot is erased, so the caller still owns the process after the
// worker slot is freed. The group and slot were just seen by poll_children, so their absence is
// fatal.
std::unique_ptr<platform::TaskChild> take_child(InternalState& state, const FinishedEntry& entry,
                                                std::string_view missing_message) {
    const auto pool = state.worker_pools.pools.find(entry.group);
    if (pool == state.worker_pools.pools.end()) {
        errors::fatal_error("Worker group must exist when handling finished tasks.");
    }
    const auto slot = pool->second.find(entry.worker_id);
    if (slot == pool->second.end()) {
        errors::fatal_error(missing_message);
    }
    auto child = std::move(slot->second.child);
    pool->second.erase(slot);
    return child;
}

vemto_lib::task::Task& task_or_fatal(InternalState& state, TaskId task_id,
                                     std::string_view message) {
    const auto found = state.state.tasks.find(task_id);
    if (found == state.state.tasks.end()) {
        errors::fatal_error(message);
    }
    return found->second;
}

// The enqueue and start times of a task whose process ended; a task in any other status than
// Running or Paused is reported and gets the time of handling for both.
std::pair<DateTime, DateTime> running_times(const vemto_lib::task::Task& task) {
    if (const auto* running = std::get_if<TaskStatus::Running>(&task.status.variant)) {
        return {running->enqueued_at, running->start};
    }
    if (const auto* paused = std::get_if<TaskStatus::Paused>(&task.status.variant)) {
        return {paused->enqueued_at, paused->start};
    }
    logger()->error("Discovered a finished task in unexpected state! Please report this.");
    logger()->error("Task {}: {}", task.id, vemto_lib::task::debug_task(task, true));
    const DateTime now = DateTime::now();
    return {now, now};
}

void finish_errored(const ExecutionContext& context, InternalState& state,
                    const FinishedEntry& entry, const DateTime& enqueued_at,
                    const DateTime& start) {
    // The errored child is held only until this function returns; it is never waited on here.
    auto child =
        take_child(state, entry, "Errored child went missing while handling finished task.");
    auto& task =
        task_or_fatal(state, entry.task_id, "Task was removed before child process has finished!");
    // Errored keeps the task's enqueue and start times and ends now.
    task.status = TaskStatus::Done{enqueued_at, start, DateTime::now(), TaskOutcome::Errored{}};
    scheduler::spawn_callback(context, state, vemto_lib::task::Task(task));
    logger()->error("Child {} failed with io::Error: {}", entry.task_id,
                    vemto_lib::format::debug_text(
                        vemto_lib::error::IoError::from_error_code(*entry.poll_error)));
    // An errored poll always triggers the pause settings, whereas an exited child does so only
    // when it failed.
    state.pause_groups_on_failure(context.pause_group_on_failure, context.pause_all_on_failure,
                                  task.group);
}

void finish_exited(const ExecutionContext& context, InternalState& state,
                   const FinishedEntry& entry, const DateTime& enqueued_at, const DateTime& start) {
    auto child = take_child(
        state, entry,
        fmt::format("Child of task {} went away while handling finished task.", entry.task_id));
    // try_wait already saw the exit, so wait only collects the exit code; a failure here is fatal.
    auto exit_code = child->wait();
    if (!exit_code) {
        errors::fatal_error(fmt::format(
            "Failed on wait() for finished task {} with error: {}", entry.task_id,
            vemto_lib::error::IoError::from_error_code(exit_code.error()).display_text()));
    }
    // Exit code 0 gives Success; any other code, for example 3, gives Failed{3}.
    const TaskOutcome outcome =
        *exit_code == 0 ? TaskOutcome(TaskOutcome::Success{})
                        : TaskOutcome(TaskOutcome::Failed{static_cast<std::int32_t>(*exit_code)});
    logger()->info("Task {} finished with result: {}", entry.task_id,
                   vemto_lib::task::debug_task_outcome(outcome));
    auto& task =
        task_or_fatal(state, entry.task_id, "Task was removed before child process has finished!");
    task.status = TaskStatus::Done{enqueued_at, start, DateTime::now(), outcome};
    scheduler::spawn_callback(context, state, vemto_lib::task::Task(task));
    // The group name is copied so the pause and the Reset lookup below use it by value.
    const std::string group = task.group;
    if (outcome.is<TaskOutcome::Failed>()) {
        state.pause_groups_on_failure(context.pause_group_on_failure, context.pause_all_on_failure,
                                      group);
    }
    // A task that ends while its group is being reset loses its log now; the task itself goes when
    // the reset completes.
    const auto group_state = state.state.groups.find(group);
    if (group_state != state.state.groups.end() &&
        group_state->second.status == GroupRunState::Reset) {
        vemto_lib::task_log::remove_task_log(entry.task_id, context.vemto_directory);
    }
}

}  // namespace

// Returns false without touching state when no child ended; otherwise every entry is finished and
// true tells the caller to save.
bool handle_finished_tasks(const ExecutionContext& context, InternalState& state) {
    const auto finished = poll_children(state);
    if (finished.empty()) {
        return false;
    }
    for (const auto& entry : finished) {
        const auto& task = task_or_fatal(state, entry.task_id,
                                         "Task was removed before child process has finished!");
        // The times are read before finishing, because finishing overwrites the status with Done.
        const auto [enqueued_at, start] = running_times(task);
        if (entry.poll_error) {
            finish_errored(context, state, entry, enqueued_at, start);
        } else {
            finish_exited(context, state, entry, enqueued_at, start);
        }
    }
    return true;
}

}  // namespace vemto::daemon::scheduler
