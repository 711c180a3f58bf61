#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vemto_lib/cbor/error.hpp"
#include "vemto_lib/message/editable_task.hpp"
#include "vemto_lib/task/state.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto_lib::format {
class DebugWriter;
}

namespace vemto_lib::message {

struct AddedTaskResponse {
    task::TaskId task_id = 0;
    std::optional<time::DateTime> enqueue_at;
    bool group_is_paused = false;
    friend bool operator==(const AddedTaskResponse&, const AddedTaskResponse&) = default;
};

struct TaskLogResponse {
    task::Task task;
    // Whether `output` holds the whole log rather than its last lines.
    bool output_complete = false;
    // The log in the Snappy framing format; absent when the client asked for no output.
    std::optional<std::vector<std::uint8_t>> output;
    friend bool operator==(const TaskLogResponse&, const TaskLogResponse&) = default;
};

struct GroupResponse {
    std::map<std::string, task::Group> groups;
    friend bool operator==(const GroupResponse&, const GroupResponse&) = default;
};

struct StreamResponse {
    // The log text that appeared since the previous answer, per followed task.
    std::map<task::TaskId, std::string> logs;
    friend bool operator==(const StreamResponse&, const StreamResponse&) = default;
};

// One answer of the daemon. The kinds keep their wire order (index 0 to 8).
struct DaemonResponse {
    struct AddedTask {
        AddedTaskResponse response;
        friend bool operator==(const AddedTask&, const AddedTask&) = default;
    };
    struct Edit {
        std::vector<EditableTask> tasks;
        friend bool operator==(const Edit&, const Edit&) = default;
    };
    struct Status {
        task::State state;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Log {
        std::map<task::TaskId, TaskLogResponse> logs;
        friend bool operator==(const Log&, const Log&) = default;
    };
    struct Group {
        GroupResponse response;
        friend bool operator==(const Group&, const Group&) = default;
    };
    struct Stream {
        StreamResponse response;
        friend bool operator==(const Stream&, const Stream&) = default;
    };
    struct Success {
        std::string text;
        friend bool operator==(const Success&, const Success&) = default;
    };
    struct Failure {
        std::string text;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    struct Close {
        friend bool operator==(const Close&, const Close&) = default;
    };

    using Variant =
        std::variant<AddedTask, Edit, Status, Log, Group, Stream, Success, Failure, Close>;
    Variant variant;

    friend bool operator==(const DaemonResponse&, const DaemonResponse&) = default;
};

DaemonResponse create_success_response(std::string text);
DaemonResponse create_failure_response(std::string text);
// The Failure that tells the client a state save failed; `error_text` is the save error's own
// display text.
DaemonResponse state_save_failure(std::string_view error_text);

// Nothing after a successful save, else the Failure for its error (displayed through fmt).
template <class Error>
std::optional<DaemonResponse> save_state_failure_response(
    const std::expected<void, Error>& save_result) {
    if (save_result) {
        return std::nullopt;
    }
    return state_save_failure(fmt::format("{}", save_result.error()));
}

// The CBOR form clients read. Fails only for a path that is not valid UTF-8.
cbor::EncodeResult<std::vector<std::uint8_t>> encode_daemon_response(
    const DaemonResponse& response);

// The CBOR form of a Status answer for a state the caller keeps: the bytes of
// encode_daemon_response for a Status holding a copy of it, without the copy. Written into
// `buffer`, whose bytes are dropped and whose room is reused.
cbor::EncodeResult<std::vector<std::uint8_t>> encode_status_response(
    const task::State& state, std::vector<std::uint8_t> buffer = {});

// Debug texts never show a task's environment, its creation time or a log's output.
void write_debug(format::DebugWriter& w, const AddedTaskResponse& v);
void write_debug(format::DebugWriter& w, const TaskLogResponse& v);
void write_debug(format::DebugWriter& w, const GroupResponse& v);
void write_debug(format::DebugWriter& w, const StreamResponse& v);
void write_debug(format::DebugWriter& w, const DaemonResponse& v);
std::string debug_daemon_response(const DaemonResponse& response);
// The debug text of a Status answer for `state`, without a copy of it.
std::string debug_status_response(const task::State& state);

}  // namespace vemto_lib::message
