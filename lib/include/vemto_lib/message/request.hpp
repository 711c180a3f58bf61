/*
 * Declares the messages a client sends: small payload structs, the selectors several of them
 * share, and ClientRequest, whose variant holds exactly one of 22 kinds. decode_client_request
 * builds a ClientRequest from the first CBOR item of a payload, and the write_debug overloads,
 * with debug_client_request, give the debug texts. Every struct defaults its equality, so two
 * requests compare equal when they hold the same alternative with equal members all the way down.
 * Defaulted members make a default-constructed request hold the first alternative of each variant,
 * with zero ids and empty texts.
 */
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vemto_lib/cbor/error.hpp"
#include "vemto_lib/message/editable_task.hpp"
#include "vemto_lib/message/shutdown_kind.hpp"
#include "vemto_lib/message/task_signal.hpp"
#include "vemto_lib/task/task.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto_lib::format {
// Only declared here: the write_debug overloads take it by reference, so this header needs no
// definition of it.
class DebugWriter;
}

namespace vemto_lib::message {

using task::TaskId;
using time::DateTime;

// Which tasks a request addresses; each handler says what a group or All means to it.
struct TaskSelector {
    struct TaskIds {
        // Kept in the order given; duplicates stay as the vector holds them.
        std::vector<TaskId> ids;
        friend bool operator==(const TaskIds&, const TaskIds&) = default;
    };
    struct Group {
        std::string name;
        friend bool operator==(const Group&, const Group&) = default;
    };
    struct All {
        friend bool operator==(const All&, const All&) = default;
    };
    // A default-constructed selector holds TaskIds with no ids, the variant's first alternative.
    std::variant<TaskIds, Group, All> variant;
    friend bool operator==(const TaskSelector&, const TaskSelector&) = default;
};

// Which groups a Reset request addresses: every group, or the named ones.
struct ResetTarget {
    struct All {
        friend bool operator==(const All&, const All&) = default;
    };
    struct Groups {
        std::vector<std::string> names;
        friend bool operator==(const Groups&, const Groups&) = default;
    };
    // A default-constructed target holds All, the first alternative.
    std::variant<All, Groups> variant;
    friend bool operator==(const ResetTarget&, const ResetTarget&) = default;
};

struct NewTaskRequest {
    std::string command;
    std::filesystem::path path;
    task::Environment envs;
    // Two independent flags; nothing in this type stops both from being true at once.
    bool start_immediately = false;
    bool stashed = false;
    std::string group;
    std::optional<DateTime> enqueue_at;
    // Ids of the tasks this one depends on, in the order given.
    std::vector<TaskId> dependencies;
    // Optional here, unlike the plain priority of TaskToRestart and EditableTask, which defaults
    // to 0.
    std::optional<std::int32_t> priority;
    std::optional<std::string> label;
    friend bool operator==(const NewTaskRequest&, const NewTaskRequest&) = default;
};

struct EnvRequest {
    struct Set {
        TaskId task_id = 0;
        std::string key;
        std::string value;
        friend bool operator==(const Set&, const Set&) = default;
    };
    struct Unset {
        TaskId task_id = 0;
        std::string key;
        friend bool operator==(const Unset&, const Unset&) = default;
    };
    // Either sets or unsets one key for one task; a default-constructed request holds Set with
    // task id 0 and empty texts.
    std::variant<Set, Unset> variant;
    friend bool operator==(const EnvRequest&, const EnvRequest&) = default;
};

struct GroupRequest {
    struct Add {
        std::string name;
        // Absent when the request names no count.
        std::optional<std::uint64_t> parallel_tasks;
        friend bool operator==(const Add&, const Add&) = default;
    };
    struct Remove {
        std::string name;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    struct List {
        friend bool operator==(const List&, const List&) = default;
    };
    // A default-constructed request holds Add with an empty name and no count.
    std::variant<Add, Remove, List> variant;
    friend bool operator==(const GroupRequest&, const GroupRequest&) = default;
};

struct SwitchRequest {
    // Two task ids; nothing in this type requires them to differ.
    TaskId task_id_1 = 0;
    TaskId task_id_2 = 0;
    friend bool operator==(const SwitchRequest&, const SwitchRequest&) = default;
};

// The same members as EnqueueRequest, yet a separate type, so the two kinds keep distinct payload
// types.
struct StashRequest {
    TaskSelector tasks;
    std::optional<DateTime> enqueue_at;
    friend bool operator==(const StashRequest&, const StashRequest&) = default;
};

struct EnqueueRequest {
    TaskSelector tasks;
    std::optional<DateTime> enqueue_at;
    friend bool operator==(const EnqueueRequest&, const EnqueueRequest&) = default;
};

struct StartRequest {
    TaskSelector tasks;
    friend bool operator==(const StartRequest&, const StartRequest&) = default;
};

// The same fields as EditableTask, with the id named task_id; no conversion between the two is
// declared here.
struct TaskToRestart {
    TaskId task_id = 0;
    std::string original_command;
    std::filesystem::path path;
    std::optional<std::string> label;
    std::int32_t priority = 0;
    friend bool operator==(const TaskToRestart&, const TaskToRestart&) = default;
};

struct RestartRequest {
    // One entry per task to restart, each with its own command, path, label and priority.
    std::vector<TaskToRestart> tasks;
    bool start_immediately = false;
    bool stashed = false;
    friend bool operator==(const RestartRequest&, const RestartRequest&) = default;
};

struct PauseRequest {
    TaskSelector tasks;
    bool wait = false;
    friend bool operator==(const PauseRequest&, const PauseRequest&) = default;
};

struct KillRequest {
    TaskSelector tasks;
    // Absent when the request names no signal.
    std::optional<TaskSignal> signal;
    friend bool operator==(const KillRequest&, const KillRequest&) = default;
};

struct SendRequest {
    TaskId task_id = 0;
    std::string input;
    friend bool operator==(const SendRequest&, const SendRequest&) = default;
};

struct ParallelRequest {
    // Zero by default; the type itself allows any 64-bit count, zero included.
    std::uint64_t parallel_tasks = 0;
    std::string group;
    friend bool operator==(const ParallelRequest&, const ParallelRequest&) = default;
};

struct LogRequest {
    TaskSelector tasks;
    bool send_logs = false;
    // Independent of send_logs: a line count may be given or left out whichever way that flag is
    // set.
    std::optional<std::uint64_t> lines;
    friend bool operator==(const LogRequest&, const LogRequest&) = default;
};

struct StreamRequest {
    TaskSelector tasks;
    // Absent when the request gives no line count.
    std::optional<std::uint64_t> lines;
    friend bool operator==(const StreamRequest&, const StreamRequest&) = default;
};

struct ResetRequest {
    ResetTarget target;
    friend bool operator==(const ResetRequest&, const ResetRequest&) = default;
};

struct CleanRequest {
    bool successful_only = false;
    std::optional<std::string> group;
    friend bool operator==(const CleanRequest&, const CleanRequest&) = default;
};

// One request of a client. The kinds keep their wire order (index 0 to 21), which is also the
// order of the names in the unknown-kind error.
struct ClientRequest {
    // Each kind wraps its payload in a struct of its own, so no two alternatives of the variant
    // share a type: Remove, EditRequest and EditRestore all carry a vector of TaskId, and without
    // the wrappers std::get and std::holds_alternative by type would be ambiguous among them.
    struct Add {
        NewTaskRequest request;
        friend bool operator==(const Add&, const Add&) = default;
    };
    struct Remove {
        std::vector<TaskId> task_ids;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    struct Switch {
        SwitchRequest request;
        friend bool operator==(const Switch&, const Switch&) = default;
    };
    struct Stash {
        StashRequest request;
        friend bool operator==(const Stash&, const Stash&) = default;
    };
    struct Enqueue {
        EnqueueRequest request;
        friend bool operator==(const Enqueue&, const Enqueue&) = default;
    };
    struct Start {
        StartRequest request;
        friend bool operator==(const Start&, const Start&) = default;
    };
    struct Restart {
        RestartRequest request;
        friend bool operator==(const Restart&, const Restart&) = default;
    };
    struct Pause {
        PauseRequest request;
        friend bool operator==(const Pause&, const Pause&) = default;
    };
    struct Kill {
        KillRequest request;
        friend bool operator==(const Kill&, const Kill&) = default;
    };
    struct Send {
        SendRequest request;
        friend bool operator==(const Send&, const Send&) = default;
    };
    // Same payload as EditRestore and Remove; only the alternative tells which of them was asked.
    struct EditRequest {
        std::vector<TaskId> task_ids;
        friend bool operator==(const EditRequest&, const EditRequest&) = default;
    };
    struct EditRestore {
        std::vector<TaskId> task_ids;
        friend bool operator==(const EditRestore&, const EditRestore&) = default;
    };
    struct EditedTasks {
        std::vector<EditableTask> tasks;
        friend bool operator==(const EditedTasks&, const EditedTasks&) = default;
    };
    struct Env {
        EnvRequest request;
        friend bool operator==(const Env&, const Env&) = default;
    };
    struct Group {
        GroupRequest request;
        friend bool operator==(const Group&, const Group&) = default;
    };
    struct Parallel {
        ParallelRequest request;
        friend bool operator==(const Parallel&, const Parallel&) = default;
    };
    // No payload; only the alternative's index tells it apart.
    struct Status {
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Log {
        LogRequest request;
        friend bool operator==(const Log&, const Log&) = default;
    };
    struct Stream {
        StreamRequest request;
        friend bool operator==(const Stream&, const Stream&) = default;
    };
    struct Reset {
        ResetRequest request;
        friend bool operator==(const Reset&, const Reset&) = default;
    };
    struct Clean {
        CleanRequest request;
        friend bool operator==(const Clean&, const Clean&) = default;
    };
    struct DaemonShutdown {
        // A default-constructed shutdown request asks for the graceful kind.
        ShutdownKind kind = ShutdownKind::Graceful;
        friend bool operator==(const DaemonShutdown&, const DaemonShutdown&) = default;
    };

    using Variant = std::variant<Add, Remove, Switch, Stash, Enqueue, Start, Restart, Pause, Kill,
                                 Send, EditRequest, EditRestore, EditedTasks, Env, Group, Parallel,
                                 Status, Log, Stream, Reset, Clean, DaemonShutdown>;
    // The alternative's index() is its wire index and its position in client_request_kind_names:
    // Status is index 16 in both. An alternative added or moved anywhere but the end shifts every
    // later index and name, on the wire as well as in the unknown-kind error.
    Variant variant;

    // Equal only when both hold the same alternative and its payloads compare equal member by
    // member.
    friend bool operator==(const ClientRequest&, const ClientRequest&) = default;
};

// The kind names in wire order.
inline constexpr std::array<std::string_view, 22> client_request_kind_names = {
    "Add",         "Remove", "Switch", "Stash",         "Enqueue",     "Start",
    "Restart",     "Pause",  "Kill",   "Send",          "EditRequest", "EditRestore",
    "EditedTasks", "Env",    "Group",  "Parallel",      "Status",      "Log",
    "Stream",      "Reset",  "Clean",  "DaemonShutdown"};

// Reads the first CBOR item of a payload as a request; what follows it is not looked at.
cbor::DecodeResult<ClientRequest> decode_client_request(std::span<const std::uint8_t> payload);

// Debug texts never show an environment value, the input sent to a task or a new task's priority.
void write_debug(format::DebugWriter& w, const TaskSelector& v);
void write_debug(format::DebugWriter& w, const ResetTarget& v);
void write_debug(format::DebugWriter& w, const NewTaskRequest& v);
void write_debug(format::DebugWriter& w, const EnvRequest& v);
void write_debug(format::DebugWriter& w, const GroupRequest& v);
void write_debug(format::DebugWriter& w, const SwitchRequest& v);
void write_debug(format::DebugWriter& w, const StashRequest& v);
void write_debug(format::DebugWriter& w, const EnqueueRequest& v);
void write_debug(format::DebugWriter& w, const StartRequest& v);
void write_debug(format::DebugWriter& w, const TaskToRestart& v);
void write_debug(format::DebugWriter& w, const RestartRequest& v);
void write_debug(format::DebugWriter& w, const PauseRequest& v);
void write_debug(format::DebugWriter& w, const KillRequest& v);
void write_debug(format::DebugWriter& w, const SendRequest& v);
void write_debug(format::DebugWriter& w, const ParallelRequest& v);
void write_debug(format::DebugWriter& w, const LogRequest& v);
void write_debug(format::DebugWriter& w, const StreamRequest& v);
void write_debug(format::DebugWriter& w, const ResetRequest& v);
void write_debug(format::DebugWriter& w, const CleanRequest& v);
void write_debug(format::DebugWriter& w, const ClientRequest& v);
std::string debug_client_request(const ClientRequest& request);

}  // namespace vemto_lib::message
