/*
 * Decodes a ClientRequest from a CBOR payload. The outer value is an enumeration: read_enum reads
 * the kind name, decode_request_payload picks that kind's content decoder by index, and
 * end_variant closes the variant only once the content has decoded. Records are described by
 * Member values (key, member pointer, reader, required flag). read_members hands their keys to
 * read_record or read_struct_variant, which call back with a field's index so that the matching
 * Member fills the output. Every failure travels back up as std::unexpected, and no partial
 * request is returned.
 */
#include "message/date_time_field.hpp"
#include "vemto_lib/cbor/decode.hpp"
#include "vemto_lib/message/request.hpp"

namespace vemto_lib::message {

using namespace cbor;

// Position is the variant index, and both decode_request_payload's case numbers and the debug
// writer's lookup rely on it. For example, "Status" at 16 becomes a Status with no content, and
// "DaemonShutdown" at 21 falls to the default case.
const std::string_view client_request_kind_names[22] = {
    "Add",         "Remove", "Switch", "Stash",         "Enqueue",     "Start",
    "Restart",     "Pause",  "Kill",   "Send",          "EditRequest", "EditRestore",
    "EditedTasks", "Env",    "Group",  "Parallel",      "Status",      "Log",
    "Stream",      "Reset",  "Clean",  "DaemonShutdown"};

namespace {

// Positions match decode_task_selector's switch: 0 reads a list of ids, 1 reads a group name, and
// any other index is All.
constexpr std::string_view task_selector_names[] = {"TaskIds", "Group", "All"};
// read_unit_enum casts the position to TaskSignal, so "SigKill" becomes TaskSignal value 1;
// reordering the list changes which signal a name means.
constexpr std::string_view task_signal_names[] = {"SigInt", "SigKill", "SigTerm", "SigCont",
                                                  "SigStop"};
// decode_reset_target treats position 0 as All and every other position as Groups.
constexpr std::string_view reset_target_names[] = {"All", "Groups"};
// Cast by position to ShutdownKind, like the signal names.
constexpr std::string_view shutdown_kind_names[] = {"Emergency", "Graceful"};
// Position 0 is read as Set and any other as Unset.
constexpr std::string_view env_request_names[] = {"Set", "Unset"};
// decode_group_request maps 0 to Add, 1 to Remove and the rest to List.
constexpr std::string_view group_request_names[] = {"Add", "Remove", "List"};

template <class T, class U>
DecodeResult<void> assign(T& target, DecodeResult<U> value) {
    if (!value) {
        return std::unexpected(std::move(value).error());
    }
    target = T(std::move(*value));
    return {};
}

// `payload` wrapped in the variant `Kind` of the enumeration `Enum`.
template <class Enum, class Kind, class Payload>
DecodeResult<Enum> variant_of(DecodeResult<Payload> payload) {
    if (!payload) {
        return std::unexpected(std::move(payload).error());
    }
    return Enum{Kind{std::move(*payload)}};
}

// One field of a record: its key, the member it fills and how its value is read. An optional
// field may be absent, or null or undefined in place of its value.
template <class Record, class Value, class ReadValue, bool required>
struct Member {
    // Holds the field's key and whether read_record must find it; it is built with the same flag
    // as required.
    Field field;
    Value Record::*target;
    ReadValue read_value;

    // Required fields call read_value directly; optional fields go through read_optional, which
    // wraps it.
    DecodeResult<void> read(Reader& reader, Record& out) const {
        if constexpr (required) {
            return assign(out.*target, read_value(reader));
        } else {
            return assign(out.*target, read_optional(reader, read_value));
        }
    }
};

template <class Record, class Value, class ReadValue>
constexpr auto member(std::string_view key, Value Record::*target, ReadValue read_value) {
    // Field's flag and the template flag are set together, so the key lookup and Member::read
    // agree on whether the field is required.
    return Member<Record, Value, ReadValue, true>{{key, true}, target, read_value};
}

template <class Record, class Value, class ReadValue>
constexpr auto optional_member(std::string_view key, Value Record::*target, ReadValue read_value) {
    return Member<Record, Value, ReadValue, false>{{key, false}, target, read_value};
}

// Reads a record of the given members with `read_fields(fields, read_field)`, the way the record
// stands in the message: as a map or as the content of a struct variant.
template <class Record, class ReadFields, class... Members>
DecodeResult<Record> read_members(ReadFields&& read_fields, Reader& reader,
                                  const Members&... members) {
    // fields lists keys in the order of the Members pack, so an index from read_fields names the
    // member at that position.
    const Field fields[] = {members.field...};
    // Record must be default-constructible; a member whose field is never read keeps its default
    // value.
    Record out;
    auto read = read_fields(std::span<const Field>(fields), [&](std::size_t index) {
        DecodeResult<void> result;
        std::size_t position = 0;
        (void)((position++ == index ? (result = members.read(reader, out), true) : false) || ...);
        return result;
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return out;
}

template <class Record, class... Members>
DecodeResult<Record> decode_record(Reader& reader, const Members&... members) {
    return read_members<Record>(
        [&](std::span<const Field> fields, auto&& read_field) {
            return read_record(reader, fields, read_field);
        },
        reader, members...);
}

// `expected` names the variant, e.g. "struct variant EnvRequest::Set".
template <class Record, class... Members>
DecodeResult<Record> decode_struct_variant(Reader& reader, std::string_view expected,
                                           const Members&... members) {
    return read_members<Record>(
        [&](std::span<const Field> fields, auto&& read_field) {
            return read_struct_variant(reader, expected, fields, read_field);
        },
        reader, members...);
}

// Reads an enumeration: its variant name, then its content through `read_content(index)`.
template <class ReadContent>
auto read_enum(Reader& reader, std::span<const std::string_view> names, ReadContent&& read_content)
    -> std::invoke_result_t<ReadContent&, std::size_t> {
    // The returned variant holds the index and is handed back to end_variant after the content.
    auto variant = read_variant(reader, names);
    if (!variant) {
        return std::unexpected(variant.error());
    }
    auto value = read_content(variant->index);
    // end_variant runs only after the content has decoded; a content error is returned as it is.
    if (value) {
        end_variant(reader, *variant);
    }
    return value;
}

template <class Enum>
DecodeResult<Enum> read_unit_enum(Reader& reader, std::span<const std::string_view> names) {
    return read_enum(reader, names, [](std::size_t index) -> DecodeResult<Enum> {
        // The index becomes the enumerator value, so names must be in enumerator order.
        return static_cast<Enum>(index);
    });
}

DecodeResult<task::Environment> read_environment(Reader& reader) {
    task::Environment envs;
    // Each entry needs a text key and a text value; a repeated key keeps its last value because
    // insert_or_assign replaces it.
    auto read = read_map(reader, [&](Reader& r) -> DecodeResult<void> {
        auto key = read_text(r);
        if (!key) {
            return std::unexpected(key.error());
        }
        auto value = read_text(r);
        if (!value) {
            return std::unexpected(value.error());
        }
        envs.insert_or_assign(std::move(*key), std::move(*value));
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return envs;
}

DecodeResult<TaskSelector> decode_task_selector(Reader& reader) {
    return read_enum(reader, task_selector_names,
                     [&](std::size_t index) -> DecodeResult<TaskSelector> {
                         using S = TaskSelector;
                         // Indices follow task_selector_names; All carries no content, so nothing
                         // more is read.
                         switch (index) {
                             case 0:
                                 return variant_of<S, S::TaskIds>(read_unsigned_list(reader));
                             case 1:
                                 return variant_of<S, S::Group>(read_text(reader));
                             default:
                                 return S{S::All{}};
                         }
                     });
}

DecodeResult<TaskSignal> decode_task_signal(Reader& reader) {
    return read_unit_enum<TaskSignal>(reader, task_signal_names);
}

DecodeResult<ShutdownKind> decode_shutdown_kind(Reader& reader) {
    return read_unit_enum<ShutdownKind>(reader, shutdown_kind_names);
}

DecodeResult<ResetTarget> decode_reset_target(Reader& reader) {
    return read_enum(
        reader, reset_target_names, [&](std::size_t index) -> DecodeResult<ResetTarget> {
            // All carries no content; Groups reads a list of group names.
            if (index == 0) {
                return ResetTarget{ResetTarget::All{}};
            }
            return variant_of<ResetTarget, ResetTarget::Groups>(read_text_list(reader));
        });
}

DecodeResult<NewTaskRequest> decode_new_task_request(Reader& reader) {
    using R = NewTaskRequest;
    // enqueue_at, priority and label are optional; every other key must be present.
    return decode_record<R>(
        reader, member("command", &R::command, read_text), member("path", &R::path, read_text),
        member("envs", &R::envs, read_environment),
        member("start_immediately", &R::start_immediately, read_bool),
        member("stashed", &R::stashed, read_bool), member("group", &R::group, read_text),
        optional_member("enqueue_at", &R::enqueue_at, read_date_time),
        member("dependencies", &R::dependencies, read_unsigned_list),
        optional_member("priority", &R::priority, read_i32),
        optional_member("label", &R::label, read_text));
}

DecodeResult<EditableTask> decode_editable_task(Reader& reader) {
    using R = EditableTask;
    // The key "command" fills original_command, and label is the only optional field.
    return decode_record<R>(
        reader, member("id", &R::id, read_unsigned),
        member("command", &R::original_command, read_text), member("path", &R::path, read_text),
        optional_member("label", &R::label, read_text), member("priority", &R::priority, read_i32));
}

DecodeResult<TaskToRestart> decode_task_to_restart(Reader& reader) {
    using R = TaskToRestart;
    // Same fields as EditableTask, but read under task_id and original_command.
    return decode_record<R>(reader, member("task_id", &R::task_id, read_unsigned),
                            member("original_command", &R::original_command, read_text),
                            member("path", &R::path, read_text),
                            optional_member("label", &R::label, read_text),
                            member("priority", &R::priority, read_i32));
}

// A list of records, where a byte string (whose bytes would be the elements) is refused.
template <class T>
DecodeResult<std::vector<T>> read_record_list(Reader& reader,
                                              DecodeResult<T> (*read_record)(Reader&),
                                              std::string_view expected) {
    // expected names the record type in the refusal, for example "struct EditableTask".
    return read_list<T>(reader, read_record, [expected](std::uint8_t byte) -> DecodeResult<T> {
        return std::unexpected(byte_refused(byte, expected));
    });
}

DecodeResult<EnvRequest> decode_env_request(Reader& reader) {
    return read_enum(reader, env_request_names, [&](std::size_t index) -> DecodeResult<EnvRequest> {
        // Set and Unset are struct variants: their fields sit inside the variant and are read by
        // decode_struct_variant, with a name used in its errors.
        if (index == 0) {
            using Set = EnvRequest::Set;
            return variant_of<EnvRequest, Set>(decode_struct_variant<Set>(
                reader, "struct variant EnvRequest::Set",
                member("task_id", &Set::task_id, read_unsigned),
                member("key", &Set::key, read_text), member("value", &Set::value, read_text)));
        }
        using Unset = EnvRequest::Unset;
        return variant_of<EnvRequest, Unset>(
            decode_struct_variant<Unset>(reader, "struct variant EnvRequest::Unset",
                                         member("task_id", &Unset::task_id, read_unsigned),
                                         member("key", &Unset::key, read_text)));
    });
}

DecodeResult<GroupRequest> decode_group_request(Reader& reader) {
    return read_enum(
        reader, group_request_names, [&](std::size_t index) -> DecodeResult<GroupRequest> {
            using G = GroupRequest;
            switch (index) {
                case 0:
                    // Add is a struct variant with an optional parallel_tasks; Remove carries only
                    // a group name, and List carries nothing.
                    return variant_of<G, G::Add>(decode_struct_variant<G::Add>(
                        reader, "struct variant GroupRequest::Add",
                        member("name", &G::Add::name, read_text),
                        optional_member("parallel_tasks", &G::Add::parallel_tasks, read_unsigned)));
                case 1:
                    return variant_of<G, G::Remove>(read_text(reader));
                default:
                    return G{G::List{}};
            }
        });
}

DecodeResult<SwitchRequest> decode_switch_request(Reader& reader) {
    using R = SwitchRequest;
    return decode_record<R>(reader, member("task_id_1", &R::task_id_1, read_unsigned),
                            member("task_id_2", &R::task_id_2, read_unsigned));
}

// Stash and Enqueue carry the same fields.
template <class R>
DecodeResult<R> decode_stash_or_enqueue_request(Reader& reader) {
    // Both request types need members tasks and enqueue_at; the task selector is required and the
    // date is optional.
    return decode_record<R>(reader, member("tasks", &R::tasks, decode_task_selector),
                            optional_member("enqueue_at", &R::enqueue_at, read_date_time));
}

DecodeResult<StartRequest> decode_start_request(Reader& reader) {
    using R = StartRequest;
    return decode_record<R>(reader, member("tasks", &R::tasks, decode_task_selector));
}

DecodeResult<std::vector<TaskToRestart>> read_tasks_to_restart(Reader& reader) {
    // Each element is a TaskToRestart record; a byte string in place of the list is refused.
    return read_record_list(reader, decode_task_to_restart, "struct TaskToRestart");
}

DecodeResult<RestartRequest> decode_restart_request(Reader& reader) {
    using R = RestartRequest;
    // tasks is a list of TaskToRestart records, and both flags are required.
    return decode_record<R>(reader, member("tasks", &R::tasks, read_tasks_to_restart),
                            member("start_immediately", &R::start_immediately, read_bool),
                            member("stashed", &R::stashed, read_bool));
}

DecodeResult<PauseRequest> decode_pause_request(Reader& reader) {
    using R = PauseRequest;
    return decode_record<R>(reader, member("tasks", &R::tasks, decode_task_selector),
                            member("wait", &R::wait, read_bool));
}

DecodeResult<KillRequest> decode_kill_request(Reader& reader) {
    using R = KillRequest;
    // signal is optional, so a kill message may omit it.
    return decode_record<R>(reader, member("tasks", &R::tasks, decode_task_selector),
                            optional_member("signal", &R::signal, decode_task_signal));
}

DecodeResult<SendRequest> decode_send_request(Reader& reader) {
    using R = SendRequest;
    return decode_record<R>(reader, member("task_id", &R::task_id, read_unsigned),
                            member("input", &R::input, read_text));
}

DecodeResult<ParallelRequest> decode_parallel_request(Reader& reader) {
    using R = ParallelRequest;
    return decode_record<R>(reader, member("parallel_tasks", &R::parallel_tasks, read_unsigned),
                            member("group", &R::group, read_text));
}

DecodeResult<LogRequest> decode_log_request(Reader& reader) {
    using R = LogRequest;
    // lines is optional; tasks and send_logs are required.
    return decode_record<R>(reader, member("tasks", &R::tasks, decode_task_selector),
                            member("send_logs", &R::send_logs, read_bool),
                            optional_member("lines", &R::lines, read_unsigned));
}

DecodeResult<StreamRequest> decode_stream_request(Reader& reader) {
    using R = StreamRequest;
    return decode_record<R>(reader, member("tasks", &R::tasks, decode_task_selector),
                            optional_member("lines", &R::lines, read_unsigned));
}

DecodeResult<ResetRequest> decode_reset_request(Reader& reader) {
    using R = ResetRequest;
    return decode_record<R>(reader, member("target", &R::target, decode_reset_target));
}

DecodeResult<CleanRequest> decode_clean_request(Reader& reader) {
    using R = CleanRequest;
    // group is optional; successful_only is required.
    return decode_record<R>(reader, member("successful_only", &R::successful_only, read_bool),
                            optional_member("group", &R::group, read_text));
}

DecodeResult<ClientRequest> decode_request_payload(Reader& reader, std::size_t kind) {
    using R = ClientRequest;
    // kind is a position in client_request_kind_names; the default case serves the last one,
    // DaemonShutdown.
    switch (kind) {
        case 0:
            return variant_of<R, R::Add>(decode_new_task_request(reader));
        case 1:
            return variant_of<R, R::Remove>(read_unsigned_list(reader));
        case 2:
            return variant_of<R, R::Switch>(decode_switch_request(reader));
        case 3:
            return variant_of<R, R::Stash>(decode_stash_or_enqueue_request<StashRequest>(reader));
        case 4:
            return variant_of<R, R::Enqueue>(
                decode_stash_or_enqueue_request<EnqueueRequest>(reader));
        case 5:
            return variant_of<R, R::Start>(decode_start_request(reader));
        case 6:
            return variant_of<R, R::Restart>(decode_restart_request(reader));
        case 7:
            return variant_of<R, R::Pause>(decode_pause_request(reader));
        case 8:
            return variant_of<R, R::Kill>(decode_kill_request(reader));
        case 9:
            return variant_of<R, R::Send>(decode_send_request(reader));
        case 10:
            // EditRequest and EditRestore carry only a list of task ids, read the same way as
            // Remove's.
            return variant_of<R, R::EditRequest>(read_unsigned_list(reader));
        case 11:
            return variant_of<R, R::EditRestore>(read_unsigned_list(reader));
        case 12:
            return variant_of<R, R::EditedTasks>(
                read_record_list(reader, decode_editable_task, "struct EditableTask"));
        case 13:
            return variant_of<R, R::Env>(decode_env_request(reader));
        case 14:
            return variant_of<R, R::Group>(decode_group_request(reader));
        case 15:
            return variant_of<R, R::Parallel>(decode_parallel_request(reader));
        case 16:
            // Status has no content, so no bytes are read for it.
            return ClientRequest{R::Status{}};
        case 17:
            return variant_of<R, R::Log>(decode_log_request(reader));
        case 18:
            return variant_of<R, R::Stream>(decode_stream_request(reader));
        case 19:
            return variant_of<R, R::Reset>(decode_reset_request(reader));
        case 20:
            return variant_of<R, R::Clean>(decode_clean_request(reader));
        default:
            return variant_of<R, R::DaemonShutdown>(decode_shutdown_kind(reader));
    }
}

}  // namespace

DecodeResult<ClientRequest> decode_client_request(std::span<const std::uint8_t> payload) {
    // The outer value is an enumeration named by client_request_kind_names, and its index selects
    // the content decoder.
    Reader reader(payload);
    return read_enum(reader, client_request_kind_names,
                     [&](std::size_t kind) { return decode_request_payload(reader, kind); });
}

}  // namespace vemto_lib::message
