/*
 * Builds the CBOR bytes of each control request a client sends the daemon, so end-to-end tests can
 * issue them directly. Most builders call `request`, which opens a one-entry map keyed by the
 * request kind whose value is a payload map. The caller then writes exactly the promised number of
 * key/value pairs and takes the bytes. Task selectors share one encoding through write_selector.
 * ids_request and edited_task_request open their outer map themselves because their payload is an
 * array.
 */
#include "e2e/support/control_requests.hpp"

#include "vemto_lib/cbor/writer.hpp"

namespace vemto::e2e {
namespace {

using vemto_lib::cbor::Writer;

// The envelope of a request kind, with its payload map of `fields` entries begun.
Writer request(std::string_view kind, std::uint64_t fields) {
    // Map sizes are written up front, so each caller must write exactly `fields` key/value pairs
    // after this. For example, start_request(AllTasks{}) gives {"Start": {"tasks": "All"}}.
    Writer writer;
    writer.map(1);
    writer.text(kind);
    writer.map(fields);
    return writer;
}

}  // namespace

void write_selector(Writer& writer, const Selector& tasks) {
    // Ids and a group each become a one-entry map naming the choice, while all tasks is bare text
    // rather than a map. Ids {4, 7} give {"TaskIds": [4, 7]}, and an empty list gives an empty
    // array.
    if (const auto* ids = std::get_if<std::vector<std::uint64_t>>(&tasks)) {
        writer.map(1);
        writer.text("TaskIds");
        writer.array(ids->size());
        for (std::uint64_t id : *ids) {
            writer.unsigned_integer(id);
        }
    } else if (const auto* group = std::get_if<std::string>(&tasks)) {
        writer.map(1);
        writer.text("Group");
        writer.text(*group);
    } else {
        writer.text("All");
    }
}

Bytes start_request(const Selector& tasks) {
    Writer writer = request("Start", 1);
    writer.text("tasks");
    write_selector(writer, tasks);
    return writer.take();
}

Bytes pause_request(const Selector& tasks, bool wait) {
    Writer writer = request("Pause", 2);
    writer.text("tasks");
    write_selector(writer, tasks);
    writer.text("wait");
    writer.boolean(wait);
    return writer.take();
}

Bytes kill_request(const Selector& tasks, std::optional<std::string_view> signal) {
    Writer writer = request("Kill", 2);
    writer.text("tasks");
    write_selector(writer, tasks);
    writer.text("signal");
    // A missing signal is written as null rather than leaving the key out, because the payload
    // promised two entries.
    if (signal) {
        writer.text(*signal);
    } else {
        writer.null();
    }
    return writer.take();
}

Bytes send_request(std::uint64_t task_id, std::string_view input) {
    Writer writer = request("Send", 2);
    writer.text("task_id");
    writer.unsigned_integer(task_id);
    writer.text("input");
    writer.text(input);
    return writer.take();
}

Bytes reset_request(std::optional<std::vector<std::string>> groups) {
    Writer writer = request("Reset", 1);
    writer.text("target");
    // This mirrors the selector's shape: a one-entry map around the names, or the bare text "All"
    // when no list is given.
    if (groups) {
        writer.map(1);
        writer.text("Groups");
        writer.array(groups->size());
        for (const auto& name : *groups) {
            writer.text(name);
        }
    } else {
        writer.text("All");
    }
    return writer.take();
}

Bytes restart_request(const std::vector<RestartEntry>& tasks, bool start_immediately,
                      bool stashed) {
    Writer writer = request("Restart", 3);
    writer.text("tasks");
    writer.array(tasks.size());
    for (const auto& task : tasks) {
        // Each entry is a four-pair map whose priority is always signed zero, whatever the task
        // had.
        writer.map(4);
        writer.text("task_id");
        writer.unsigned_integer(task.task_id);
        writer.text("original_command");
        writer.text(task.command);
        writer.text("path");
        writer.text(task.path.string());
        writer.text("priority");
        writer.signed_integer(0);
    }
    writer.text("start_immediately");
    writer.boolean(start_immediately);
    writer.text("stashed");
    writer.boolean(stashed);
    return writer.take();
}

Bytes queue_request(std::string_view kind, const Selector& tasks,
                    std::optional<std::string> enqueue_at) {
    // The kind text is passed through as given, so one builder serves every request whose payload
    // is `tasks` plus `enqueue_at`. A missing time is written as null.
    Writer writer = request(kind, 2);
    writer.text("tasks");
    write_selector(writer, tasks);
    writer.text("enqueue_at");
    if (enqueue_at) {
        writer.text(*enqueue_at);
    } else {
        writer.null();
    }
    return writer.take();
}

Bytes ids_request(std::string_view kind, const std::vector<std::uint64_t>& ids) {
    // The payload is the id array itself, not a map, so `request` does not fit here.
    // ids_request("Remove", {1, 2}) gives {"Remove": [1, 2]}.
    Writer writer;
    writer.map(1);
    writer.text(kind);
    writer.array(ids.size());
    for (std::uint64_t id : ids) {
        writer.unsigned_integer(id);
    }
    return writer.take();
}

Bytes edited_task_request(std::uint64_t id, std::string_view command, std::string_view label) {
    // Always holds one edited task, with the path fixed to "/tmp" and the priority unsigned 3.
    // Only the id, command and label come from the caller.
    Writer writer;
    writer.map(1);
    writer.text("EditedTasks");
    writer.array(1);
    writer.map(5);
    writer.text("id");
    writer.unsigned_integer(id);
    writer.text("command");
    writer.text(command);
    writer.text("path");
    writer.text("/tmp");
    writer.text("label");
    writer.text(label);
    writer.text("priority");
    writer.unsigned_integer(3);
    return writer.take();
}

Bytes switch_request(std::uint64_t first, std::uint64_t second) {
    Writer writer = request("Switch", 2);
    writer.text("task_id_1");
    writer.unsigned_integer(first);
    writer.text("task_id_2");
    writer.unsigned_integer(second);
    return writer.take();
}

Bytes clean_request(bool successful_only, std::optional<std::string> group) {
    Writer writer = request("Clean", 2);
    writer.text("successful_only");
    writer.boolean(successful_only);
    writer.text("group");
    // A missing group is written as null, which keeps the two promised entries.
    if (group) {
        writer.text(*group);
    } else {
        writer.null();
    }
    return writer.take();
}

}  // namespace vemto::e2e
