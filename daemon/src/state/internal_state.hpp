#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/callback_process.hpp"
#include "state/children.hpp"
#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/message/shutdown_kind.hpp"
#include "vemto_lib/task/state.hpp"

namespace vemto::daemon::state {

using vemto_lib::message::ShutdownKind;
using vemto_lib::task::Group;
using vemto_lib::task::State;
using vemto_lib::task::TaskStatus;

inline constexpr std::string_view default_group = "default";

// The tasks of a group split for task execution: waiting ones (queued, or stashed with an
// enqueue time) and all others, both in ascending id order.
struct GroupTaskIds {
    std::vector<TaskId> waiting;
    std::vector<TaskId> other;
};

// Everything the running daemon knows. One instance lives behind the state lock; every member
// function expects the caller to hold that lock and none of them blocks or performs I/O.
struct InternalState {
    platform::CallbackProcesses callback_processes;
    // The only part that is saved.
    State state;
    WorkerPools worker_pools;
    // Set once, by whoever records a shutdown first, and never cleared.
    std::optional<ShutdownKind> shutdown;
    // Whether the lack of free descriptors that holds queued tasks back has been logged. A start
    // that succeeds clears it, so the next shortage is logged again, once.
    bool descriptor_shortage_logged = false;

    // A copy for reading after the lock is released: a deep copy of the state and the pending
    // shutdown, without processes.
    InternalState copy_without_processes() const;

    // The group of that name, first created Running with one parallel task when missing.
    Group& ensure_group(const std::string& name);

    // Refuses the default group; an unknown name changes nothing. Tasks and pools are the
    // caller's business.
    vemto_lib::Result<void> remove_group(std::string_view name);

    // An unknown id changes nothing.
    void set_task_status(TaskId task_id, TaskStatus status);

    // After a failure in `group`: pause that group, or else every group, as the settings ask.
    // A group being reset stays in Reset, so that the reset, whose own kills end tasks with a
    // failure, still completes.
    void pause_groups_on_failure(bool pause_group_on_failure, bool pause_all_on_failure,
                                 std::string_view group);

    // The tasks that cannot be removed together with `to_remove`: every task on which an
    // unfinished task outside `to_remove` depends, directly or through unfinished tasks. Any other
    // task of `to_remove` may go with the rest of it.
    std::set<TaskId> needed_by_staying_tasks(const std::set<TaskId>& to_remove) const;

    // Takes the ids out of every task's dependencies, so that a later task given one of them is
    // not mistaken for a dependency.
    void forget_dependencies_on(const std::set<TaskId>& removed);

    // The ids of all tasks that carry the group name, ascending, whether or not the group exists.
    std::vector<TaskId> task_ids_in_group(std::string_view group) const;
};

// Fresh state: the Running group "default" with one parallel task, and nothing else.
InternalState new_state();

// Empty for a group that `state.groups` does not hold, whatever tasks name it.
GroupTaskIds group_waiting_task_ids(const State& state, std::string_view group);

}  // namespace vemto::daemon::state
