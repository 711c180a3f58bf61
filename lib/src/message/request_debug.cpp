/*
 * Writes debug text for the client request types by hand through DebugWriter. Records open with
 * begin_record, are filled by chained field calls and close with end_record. Enumerations with
 * content go through write_variant, and variants without content are written raw by name.
 * Environment values and task input appear only as the hidden placeholder, and a new task's
 * priority is left out. The ClientRequest writer takes its title from client_request_kind_names by
 * variant index and picks at compile time which member to print.
 */
#include "message/debug_helpers.hpp"
#include "vemto_lib/message/request.hpp"

namespace vemto_lib::message {

using format::DebugWriter;

void write_debug(DebugWriter& w, const TaskSelector& v) {
    // TaskIds and Group print their content as a variant; any other alternative prints as the bare
    // name All.
    if (const auto* ids = std::get_if<TaskSelector::TaskIds>(&v.variant)) {
        write_variant(w, "TaskIds", ids->ids);
    } else if (const auto* group = std::get_if<TaskSelector::Group>(&v.variant)) {
        write_variant(w, "Group", group->name);
    } else {
        w.raw("All");
    }
}

void write_debug(DebugWriter& w, const ResetTarget& v) {
    // Only Groups carries content; any other alternative prints as All.
    if (const auto* groups = std::get_if<ResetTarget::Groups>(&v.variant)) {
        write_variant(w, "Groups", groups->names);
    } else {
        w.raw("All");
    }
}

// Shown under the title "Task", with the environment hidden and without the priority.
void write_debug(DebugWriter& w, const NewTaskRequest& v) {
    // The begin_record here is closed by the end_record below, and fields come out in the order
    // they are chained.
    w.begin_record("Task");
    w.field("command", v.command)
        .field("path", v.path)
        .field("envs", hidden)
        .field("start_immediately", v.start_immediately)
        .field("stashed", v.stashed)
        .field("group", v.group)
        .field("enqueue_at", v.enqueue_at)
        .field("dependencies", v.dependencies)
        .field("label", v.label);
    w.end_record();
}

void write_debug(DebugWriter& w, const EnvRequest& v) {
    if (const auto* set = std::get_if<EnvRequest::Set>(&v.variant)) {
        w.begin_record("Set");
        // Only the value is replaced by the hidden placeholder; the task id and key stay visible.
        w.field("task_id", set->task_id).field("key", set->key).field("value", hidden);
    } else {
        // std::get assumes Unset is the only other alternative; a third alternative would throw
        // std::bad_variant_access.
        const auto& unset = std::get<EnvRequest::Unset>(v.variant);
        w.begin_record("Unset");
        w.field("task_id", unset.task_id).field("key", unset.key);
    }
    // Both branches opened a record, so this one end_record closes either.
    w.end_record();
}

void write_debug(DebugWriter& w, const GroupRequest& v) {
    if (const auto* add = std::get_if<GroupRequest::Add>(&v.variant)) {
        // Only Add is a record, so its end_record stays inside this branch; Remove and List open
        // no record.
        w.begin_record("Add");
        w.field("name", add->name).field("parallel_tasks", add->parallel_tasks);
        w.end_record();
    } else if (const auto* remove = std::get_if<GroupRequest::Remove>(&v.variant)) {
        write_variant(w, "Remove", remove->name);
    } else {
        w.raw("List");
    }
}

void write_debug(DebugWriter& w, const SwitchRequest& v) {
    w.begin_record("SwitchRequest");
    w.field("task_id_1", v.task_id_1).field("task_id_2", v.task_id_2);
    w.end_record();
}

namespace {

template <class Request>
void write_stash_or_enqueue(DebugWriter& w, std::string_view title, const Request& v) {
    w.begin_record(title);
    w.field("tasks", v.tasks).field("enqueue_at", v.enqueue_at);
    w.end_record();
}

}  // namespace

void write_debug(DebugWriter& w, const StashRequest& v) {
    write_stash_or_enqueue(w, "StashRequest", v);
}

void write_debug(DebugWriter& w, const EnqueueRequest& v) {
    write_stash_or_enqueue(w, "EnqueueRequest", v);
}

void write_debug(DebugWriter& w, const StartRequest& v) {
    w.begin_record("StartRequest");
    w.field("tasks", v.tasks);
    w.end_record();
}

void write_debug(DebugWriter& w, const TaskToRestart& v) {
    w.begin_record("TaskToRestart");
    w.field("task_id", v.task_id)
        .field("original_command", v.original_command)
        .field("path", v.path)
        .field("label", v.label)
        .field("priority", v.priority);
    w.end_record();
}

void write_debug(DebugWriter& w, const RestartRequest& v) {
    w.begin_record("RestartRequest");
    w.field("tasks", v.tasks)
        .field("start_immediately", v.start_immediately)
        .field("stashed", v.stashed);
    w.end_record();
}

void write_debug(DebugWriter& w, const PauseRequest& v) {
    w.begin_record("PauseRequest");
    w.field("tasks", v.tasks).field("wait", v.wait);
    w.end_record();
}

void write_debug(DebugWriter& w, const KillRequest& v) {
    w.begin_record("KillRequest");
    w.field("tasks", v.tasks).field("signal", v.signal);
    w.end_record();
}

// The input can hold passwords typed into the task.
void write_debug(DebugWriter& w, const SendRequest& v) {
    w.begin_record("SendRequest");
    w.field("task_id", v.task_id).field("input", hidden);
    w.end_record();
}

void write_debug(DebugWriter& w, const ParallelRequest& v) {
    w.begin_record("ParallelRequest");
    w.field("parallel_tasks", v.parallel_tasks).field("group", v.group);
    w.end_record();
}

void write_debug(DebugWriter& w, const LogRequest& v) {
    w.begin_record("LogRequest");
    w.field("tasks", v.tasks).field("send_logs", v.send_logs).field("lines", v.lines);
    w.end_record();
}

void write_debug(DebugWriter& w, const StreamRequest& v) {
    w.begin_record("StreamRequest");
    w.field("tasks", v.tasks).field("lines", v.lines);
    w.end_record();
}

void write_debug(DebugWriter& w, const ResetRequest& v) {
    w.begin_record("ResetRequest");
    w.field("target", v.target);
    w.end_record();
}

void write_debug(DebugWriter& w, const CleanRequest& v) {
    w.begin_record("CleanRequest");
    w.field("successful_only", v.successful_only).field("group", v.group);
    w.end_record();
}

void write_debug(DebugWriter& w, const ClientRequest& v) {
    // The variant index picks the title, so client_request_kind_names must list names in the order
    // of the variant's alternatives; for example, index 16 gives "Status".
    const std::string_view name = client_request_kind_names[v.variant.index()];
    std::visit(
        [&](const auto& kind) {
            // The requires checks run in order, so a kind with both request and tasks would print
            // request. A kind with none of these members, such as the content-free Status, prints
            // as its bare name.
            if constexpr (requires { kind.request; }) {
                write_variant(w, name, kind.request);
            } else if constexpr (requires { kind.task_ids; }) {
                write_variant(w, name, kind.task_ids);
            } else if constexpr (requires { kind.tasks; }) {
                write_variant(w, name, kind.tasks);
            } else if constexpr (requires { kind.kind; }) {
                write_variant(w, name, kind.kind);
            } else {
                w.raw(name);
            }
        },
        v.variant);
}

std::string debug_client_request(const ClientRequest& request) {
    // Returns the debug text of the whole request as a string.
    return format::debug_text(request);
}

}  // namespace vemto_lib::message
