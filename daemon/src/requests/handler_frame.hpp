#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/internal_state.hpp"
#include "state/state_handle.hpp"
#include "state/state_store.hpp"
#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/message/response.hpp"
#include "vemto_lib/task/state.hpp"

// Every request handler locks the state at entry, checks the request in its fixed order, changes
// the state, saves where its kind is saved at once, and returns exactly one response; refusals are
// Failure responses, never errors.
namespace vemto::daemon::requests {

using state::StateHandle;
using vemto_lib::message::DaemonResponse;
using vemto_lib::task::Group;
using vemto_lib::task::Task;
using vemto_lib::task::TaskId;

// Nothing once a save is on disk; else the Failure that tells the client its change stays in
// memory only, for the next successful save to write. The handler then skips its later steps.
std::optional<DaemonResponse> save_failure_answer(
    const std::expected<void, state::StateFileError>& saved);

// The last step of a handler whose change is acknowledged only once it is on disk: the save waits
// for the disk without the lock, so other clients go on meanwhile. `answer` once saved, else the
// save's Failure.
DaemonResponse answer_once_saved(const state::StateSaves& save_state, StateHandle::Guard locked,
                                 DaemonResponse answer);

// The group of that exact name, or the Failure that names the groups that do exist.
std::expected<Group*, DaemonResponse> check_group_exists(vemto_lib::task::State& state,
                                                         const std::string& name);

// Success "{text}: {applied}" when no id was left out, the same with a second line naming the
// left-out ids when some were, a Failure with that line alone when none applied.
DaemonResponse create_task_action_response(std::string_view success_text,
                                           std::span<const TaskId> applied,
                                           std::span<const TaskId> left_out);

using TaskPredicate = std::function<bool(const Task&)>;

// The ids an action applies to and the ids it leaves out, each in the request's order, repeats
// kept.
struct TaskIdPartition {
    std::vector<TaskId> applied;
    std::vector<TaskId> left_out;
};

// Existing tasks that satisfy the predicate apply; unknown ids and the other tasks do not.
TaskIdPartition partition_task_ids(const vemto_lib::task::State& state,
                                   std::span<const TaskId> task_ids,
                                   const TaskPredicate& predicate);

// The answer to a partition: create_task_action_response with its two lists.
DaemonResponse create_task_action_response(std::string_view success_text,
                                           const TaskIdPartition& partition);

// Partitions `task_ids` and answers with create_task_action_response.
DaemonResponse filter_task_action_response(const vemto_lib::task::State& state,
                                           std::span<const TaskId> task_ids,
                                           const TaskPredicate& predicate,
                                           std::string_view success_text);

bool is_stashed_with_enqueue_time(const Task& task);
bool is_queued_task(const Task& task);

// The Status answer with all tasks and groups, encoded into `buffer`'s room while the state is
// locked: a copy of a large state would cost more time under the lock, and memory, than its
// encoding. Nothing is changed or saved.
vemto_lib::Result<std::vector<std::uint8_t>> encode_status_answer(
    const StateHandle& state, std::vector<std::uint8_t> buffer = {});

}  // namespace vemto::daemon::requests
