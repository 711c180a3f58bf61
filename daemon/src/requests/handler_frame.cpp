/*
 * Helpers that the request handlers share. They turn a save result into a Failure or nothing, and
 * answer a locked change only once it is saved. They look up a group by name, split requested task
 * ids into applied and left-out lists by a predicate, and phrase the answer from those lists. They
 * also encode the Status answer under the lock. filter_task_action_response feeds
 * partition_task_ids into create_task_action_response.
 */
#include "requests/handler_frame.hpp"

#include <fmt/format.h>

#include <vector>

#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/network/protocol.hpp"

namespace vemto::daemon::requests {
namespace {

constexpr std::string_view failed_tasks_text = "The command failed for tasks";

}  // namespace

std::optional<DaemonResponse> save_failure_answer(
    const std::expected<void, state::StateFileError>& saved) {
    if (saved) {
        return std::nullopt;
    }
    return vemto_lib::message::state_save_failure(saved.error().message);
}

DaemonResponse answer_once_saved(const state::StateSaves& save_state, StateHandle::Guard locked,
                                 DaemonResponse answer) {
    // The guard is moved into the save, so the caller holds no lock afterwards; a failed save
    // replaces `answer` with the save's Failure.
    return save_failure_answer(save_state.and_unlock(std::move(locked)))
        .value_or(std::move(answer));
}

std::expected<Group*, DaemonResponse> check_group_exists(vemto_lib::task::State& state,
                                                         const std::string& name) {
    if (auto found = state.groups.find(name); found != state.groups.end()) {
        return &found->second;
    }
    // The names come in the order the groups map yields them, so the Failure lists every group
    // that exists.
    std::vector<std::string> names;
    for (const auto& [group_name, group] : state.groups) {
        names.push_back(group_name);
    }
    return std::unexpected(vemto_lib::message::create_failure_response(
        fmt::format("Group {} doesn't exists. Use one of these: {}", name,
                    vemto_lib::format::debug_text(names))));
}

DaemonResponse create_task_action_response(std::string_view success_text,
                                           std::span<const TaskId> applied,
                                           std::span<const TaskId> left_out) {
    const std::string applied_text = fmt::format("{}", fmt::join(applied, ", "));
    // Example: applied {3}, none left out gives Success "text: 3"; applied {3}, left out {7} adds
    // the line "The command failed for tasks: 7"; with both lists empty the answer is Success with
    // an empty id list.
    if (left_out.empty()) {
        return vemto_lib::message::create_success_response(
            fmt::format("{}: {}", success_text, applied_text));
    }
    const std::string left_out_line =
        fmt::format("{}: {}", failed_tasks_text, fmt::join(left_out, ", "));
    // A Failure is returned only when nothing applied and something was left out.
    if (applied.empty()) {
        return vemto_lib::message::create_failure_response(left_out_line);
    }
    return vemto_lib::message::create_success_response(
        fmt::format("{}: {}\n{}", success_text, applied_text, left_out_line));
}

TaskIdPartition partition_task_ids(const vemto_lib::task::State& state,
                                   std::span<const TaskId> task_ids,
                                   const TaskPredicate& predicate) {
    TaskIdPartition partition;
    for (TaskId id : task_ids) {
        const auto found = state.tasks.find(id);
        // An unknown id is left out without calling the predicate; a repeated id is judged each
        // time and so appears once per mention.
        const bool applies = found != state.tasks.end() && predicate(found->second);
        (applies ? partition.applied : partition.left_out).push_back(id);
    }
    return partition;
}

DaemonResponse create_task_action_response(std::string_view success_text,
                                           const TaskIdPartition& partition) {
    return create_task_action_response(success_text, partition.applied, partition.left_out);
}

DaemonResponse filter_task_action_response(const vemto_lib::task::State& state,
                                           std::span<const TaskId> task_ids,
                                           const TaskPredicate& predicate,
                                           std::string_view success_text) {
    return create_task_action_response(success_text,
                                       partition_task_ids(state, task_ids, predicate));
}

bool is_stashed_with_enqueue_time(const Task& task) {
    const auto* stashed = std::get_if<vemto_lib::task::TaskStatus::Stashed>(&task.status.variant);
    // A Stashed task without an enqueue time does not count.
    return stashed != nullptr && stashed->enqueue_at.has_value();
}

bool is_queued_task(const Task& task) {
    return std::holds_alternative<vemto_lib::task::TaskStatus::Queued>(task.status.variant);
}

vemto_lib::Result<std::vector<std::uint8_t>> encode_status_answer(
    const StateHandle& state, std::vector<std::uint8_t> buffer) {
    // The guard is a temporary of this full expression, so the lock is held exactly while the
    // frame is encoded.
    return vemto_lib::network::encode_status_frame(state.lock()->state, std::move(buffer));
}

}  // namespace vemto::daemon::requests
