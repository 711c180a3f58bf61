/*
 * Each overload is chosen by the std::type_identity of the type it describes. variant_names gives
 * an enumeration's title and variant names, and describe gives a record's title and its fields as
 * key, member pointer and optional debug treatment. write_described_debug is the single entry
 * point that turns either kind into debug text.
 */
#pragma once

// The messages' records and enumerations, described once for their CBOR and debug forms. Debug
// texts never show an environment value, the input sent to a task, a new task's priority or a
// log's output.

#include "record/description.hpp"
#include "task/descriptions.hpp"
#include "vemto_lib/message/request.hpp"
#include "vemto_lib/message/response.hpp"

namespace vemto_lib::message {

using record::Debug;
using record::describe_record;
using record::field;
using record::Variants;

// Reuses the decoder's client_request_kind_names, so debug names and wire names come from one
// table; its 22 entries match the count given here.
constexpr auto variant_names(std::type_identity<ClientRequest>) {
    return Variants<22>{"ClientRequest", client_request_kind_names};
}

// The nine names are listed here directly, unlike ClientRequest's, which share the decoder's
// table.
constexpr auto variant_names(std::type_identity<DaemonResponse>) {
    return Variants<9>{
        "DaemonResponse",
        {"AddedTask", "Edit", "Status", "Log", "Group", "Stream", "Success", "Failure", "Close"}};
}

// Listed in the same order as task_selector_names in the decoder; keep both lists in step when
// adding a selector.
constexpr auto variant_names(std::type_identity<TaskSelector>) {
    return Variants<3>{"TaskSelector", {"TaskIds", "Group", "All"}};
}

constexpr auto variant_names(std::type_identity<ResetTarget>) {
    return Variants<2>{"ResetTarget", {"All", "Groups"}};
}

// Set is a record with a masked value, and Unset is a record with only a task id and a key; both
// are described below.
constexpr auto variant_names(std::type_identity<EnvRequest>) {
    return Variants<2>{"EnvRequest", {"Set", "Unset"}};
}

constexpr auto variant_names(std::type_identity<GroupRequest>) {
    return Variants<3>{"GroupRequest", {"Add", "Remove", "List"}};
}

// Same order as task_signal_names, whose position the decoder casts to TaskSignal, so this order
// also fixes which name goes with each enumerator.
constexpr auto variant_names(std::type_identity<TaskSignal>) {
    return Variants<5>{"TaskSignal", {"SigInt", "SigKill", "SigTerm", "SigCont", "SigStop"}};
}

constexpr auto variant_names(std::type_identity<ShutdownKind>) {
    return Variants<2>{"ShutdownKind", {"Emergency", "Graceful"}};
}

// Shown under the title "Task".
constexpr auto describe(std::type_identity<NewTaskRequest>) {
    using R = NewTaskRequest;
    // envs is masked and priority is left out of debug text; a new field that can carry secrets
    // needs Debug::hidden or Debug::omitted in the same way.
    return describe_record(
        "Task", field("command", &R::command), field("path", &R::path),
        field("envs", &R::envs, Debug::hidden), field("start_immediately", &R::start_immediately),
        field("stashed", &R::stashed), field("group", &R::group),
        field("enqueue_at", &R::enqueue_at), field("dependencies", &R::dependencies),
        field("priority", &R::priority, Debug::omitted), field("label", &R::label));
}

// `original_command` travels under the key "command".
constexpr auto describe(std::type_identity<EditableTask>) {
    using R = EditableTask;
    // The decoder also reads original_command under the key "command", so renaming the key means
    // changing both places.
    return describe_record("EditableTask", field("id", &R::id),
                           field("command", &R::original_command, Debug::shown, "original_command"),
                           field("path", &R::path), field("label", &R::label),
                           field("priority", &R::priority));
}

constexpr auto describe(std::type_identity<TaskToRestart>) {
    using R = TaskToRestart;
    // Unlike EditableTask, the key here is "original_command", which matches
    // decode_task_to_restart.
    return describe_record("TaskToRestart", field("task_id", &R::task_id),
                           field("original_command", &R::original_command), field("path", &R::path),
                           field("label", &R::label), field("priority", &R::priority));
}

constexpr auto describe(std::type_identity<EnvRequest::Set>) {
    using R = EnvRequest::Set;
    // The environment variable's value is masked; the task id and key stay visible.
    return describe_record("Set", field("task_id", &R::task_id), field("key", &R::key),
                           field("value", &R::value, Debug::hidden));
}

constexpr auto describe(std::type_identity<EnvRequest::Unset>) {
    using R = EnvRequest::Unset;
    return describe_record("Unset", field("task_id", &R::task_id), field("key", &R::key));
}

constexpr auto describe(std::type_identity<GroupRequest::Add>) {
    using R = GroupRequest::Add;
    // parallel_tasks is optional on the wire, because the decoder reads it with optional_member.
    return describe_record("Add", field("name", &R::name),
                           field("parallel_tasks", &R::parallel_tasks));
}

constexpr auto describe(std::type_identity<SwitchRequest>) {
    using R = SwitchRequest;
    return describe_record("SwitchRequest", field("task_id_1", &R::task_id_1),
                           field("task_id_2", &R::task_id_2));
}

// Stash and Enqueue carry the same fields.
template <class R>
constexpr auto describe_stash_or_enqueue(std::string_view name) {
    // R must have members named tasks and enqueue_at; the title is the only difference between the
    // two records.
    return describe_record(name, field("tasks", &R::tasks), field("enqueue_at", &R::enqueue_at));
}

constexpr auto describe(std::type_identity<StashRequest>) {
    return describe_stash_or_enqueue<StashRequest>("StashRequest");
}

constexpr auto describe(std::type_identity<EnqueueRequest>) {
    return describe_stash_or_enqueue<EnqueueRequest>("EnqueueRequest");
}

constexpr auto describe(std::type_identity<StartRequest>) {
    return describe_record("StartRequest", field("tasks", &StartRequest::tasks));
}

constexpr auto describe(std::type_identity<RestartRequest>) {
    using R = RestartRequest;
    return describe_record("RestartRequest", field("tasks", &R::tasks),
                           field("start_immediately", &R::start_immediately),
                           field("stashed", &R::stashed));
}

constexpr auto describe(std::type_identity<PauseRequest>) {
    using R = PauseRequest;
    return describe_record("PauseRequest", field("tasks", &R::tasks), field("wait", &R::wait));
}

constexpr auto describe(std::type_identity<KillRequest>) {
    using R = KillRequest;
    return describe_record("KillRequest", field("tasks", &R::tasks), field("signal", &R::signal));
}

// The input can hold passwords typed into the task.
constexpr auto describe(std::type_identity<SendRequest>) {
    using R = SendRequest;
    return describe_record("SendRequest", field("task_id", &R::task_id),
                           field("input", &R::input, Debug::hidden));
}

constexpr auto describe(std::type_identity<ParallelRequest>) {
    using R = ParallelRequest;
    return describe_record("ParallelRequest", field("parallel_tasks", &R::parallel_tasks),
                           field("group", &R::group));
}

constexpr auto describe(std::type_identity<LogRequest>) {
    using R = LogRequest;
    // lines may be absent from the message, since the decoder reads it as an optional member.
    return describe_record("LogRequest", field("tasks", &R::tasks),
                           field("send_logs", &R::send_logs), field("lines", &R::lines));
}

constexpr auto describe(std::type_identity<StreamRequest>) {
    using R = StreamRequest;
    return describe_record("StreamRequest", field("tasks", &R::tasks), field("lines", &R::lines));
}

constexpr auto describe(std::type_identity<ResetRequest>) {
    // The target is an enumeration, written through its own variant_names entry above.
    return describe_record("ResetRequest", field("target", &ResetRequest::target));
}

constexpr auto describe(std::type_identity<CleanRequest>) {
    using R = CleanRequest;
    return describe_record("CleanRequest", field("successful_only", &R::successful_only),
                           field("group", &R::group));
}

constexpr auto describe(std::type_identity<AddedTaskResponse>) {
    using R = AddedTaskResponse;
    return describe_record("AddedTaskResponse", field("task_id", &R::task_id),
                           field("enqueue_at", &R::enqueue_at),
                           field("group_is_paused", &R::group_is_paused));
}

constexpr auto describe(std::type_identity<TaskLogResponse>) {
    using R = TaskLogResponse;
    // Only the log output is masked; the task and the completion flag stay visible.
    return describe_record("TaskLogResponse", field("task", &R::task),
                           field("output_complete", &R::output_complete),
                           field("output", &R::output, Debug::hidden));
}

constexpr auto describe(std::type_identity<GroupResponse>) {
    return describe_record("GroupResponse", field("groups", &GroupResponse::groups));
}

constexpr auto describe(std::type_identity<StreamResponse>) {
    return describe_record("StreamResponse", field("logs", &StreamResponse::logs));
}

// Every record and enumeration of the messages writes its debug text from its description.
template <class T>
void write_described_debug(format::DebugWriter& w, const T& value) {
    // record::Enumeration selects at compile time between the variant writer and the
    // field-by-field record writer, so each instantiation compiles only the branch that fits its
    // type.
    if constexpr (record::Enumeration<T>) {
        record::write_enumeration_debug(w, value);
    } else {
        record::write_record_debug(w, value);
    }
}

}  // namespace vemto_lib::message
