/*
 * Builds the CBOR request payloads for the Group, Parallel, Env, Log and Stream commands, each as
 * a one-entry map from the command's name to its body. Every builder starts from request_of,
 * writes the body with the Writer in key order, and returns the finished bytes with take. Each map
 * and array call declares how many entries follow, so its count must match the items written after
 * it, as map(3) in log_request matches its three keys.
 */
#include "e2e/support/group_log_requests.hpp"

#include "vemto_lib/cbor/writer.hpp"

namespace vemto::e2e {
namespace {

using vemto_lib::cbor::Writer;

// Opens the request map of `kind`; the caller writes its payload.
Writer request_of(std::string_view kind) {
    // The map is left open after its key, so whatever the caller writes next becomes the value
    // under `kind`.
    Writer writer;
    writer.map(1);
    writer.text(kind);
    return writer;
}

// An absent value is written as CBOR null rather than left out, so the key is present in the body
// either way.
void optional_unsigned(Writer& writer, std::optional<std::uint64_t> value) {
    if (value) {
        writer.unsigned_integer(*value);
    } else {
        writer.null();
    }
}

// Without ids the selector is the bare text "All"; with ids it is {"TaskIds": [ids]}, so ids {4,
// 9} give a one-entry map holding a two-element array.
void task_ids_selector(Writer& writer, const std::optional<std::vector<std::uint64_t>>& ids) {
    if (!ids) {
        writer.text("All");
        return;
    }
    writer.map(1);
    writer.text("TaskIds");
    writer.array(ids->size());
    for (const std::uint64_t id : *ids) {
        writer.unsigned_integer(id);
    }
}

}  // namespace

Bytes group_add_request(std::string_view name, std::optional<std::uint64_t> parallel_tasks) {
    Writer writer = request_of("Group");
    writer.map(1);
    writer.text("Add");
    writer.map(2);
    writer.text("name");
    writer.text(name);
    writer.text("parallel_tasks");
    optional_unsigned(writer, parallel_tasks);
    return writer.take();
}

Bytes group_remove_request(std::string_view name) {
    Writer writer = request_of("Group");
    writer.map(1);
    writer.text("Remove");
    writer.text(name);
    return writer.take();
}

// List has no body, so plain text stands where the other Group requests put a map: the payload is
// {"Group": "List"}.
Bytes group_list_request() {
    Writer writer = request_of("Group");
    writer.text("List");
    return writer.take();
}

Bytes parallel_request(std::string_view group, std::uint64_t parallel_tasks) {
    Writer writer = request_of("Parallel");
    writer.map(2);
    writer.text("parallel_tasks");
    writer.unsigned_integer(parallel_tasks);
    writer.text("group");
    writer.text(group);
    return writer.take();
}

Bytes env_set_request(std::uint64_t task_id, std::string_view key, std::string_view value) {
    Writer writer = request_of("Env");
    writer.map(1);
    writer.text("Set");
    writer.map(3);
    writer.text("task_id");
    writer.unsigned_integer(task_id);
    writer.text("key");
    writer.text(key);
    writer.text("value");
    writer.text(value);
    return writer.take();
}

Bytes env_unset_request(std::uint64_t task_id, std::string_view key) {
    Writer writer = request_of("Env");
    writer.map(1);
    writer.text("Unset");
    writer.map(2);
    writer.text("task_id");
    writer.unsigned_integer(task_id);
    writer.text("key");
    writer.text(key);
    return writer.take();
}

Bytes log_request(std::optional<std::vector<std::uint64_t>> task_ids, bool send_logs,
                  std::optional<std::uint64_t> lines) {
    Writer writer = request_of("Log");
    writer.map(3);
    writer.text("tasks");
    task_ids_selector(writer, task_ids);
    writer.text("send_logs");
    writer.boolean(send_logs);
    writer.text("lines");
    optional_unsigned(writer, lines);
    return writer.take();
}

// A stream always names exactly one task, so it goes through the TaskIds form with a one-element
// vector and never selects "All".
Bytes stream_request(std::uint64_t task_id, std::optional<std::uint64_t> lines) {
    Writer writer = request_of("Stream");
    writer.map(2);
    writer.text("tasks");
    task_ids_selector(writer, std::vector<std::uint64_t>{task_id});
    writer.text("lines");
    optional_unsigned(writer, lines);
    return writer.take();
}

}  // namespace vemto::e2e
