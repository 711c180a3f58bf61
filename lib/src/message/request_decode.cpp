#include "message/date_time_field.hpp"
#include "vemto_lib/cbor/decode.hpp"
#include "vemto_lib/message/request.hpp"

namespace vemto_lib::message {

using namespace cbor;

const std::string_view client_request_kind_names[22] = {
    "Add",         "Remove", "Switch", "Stash",         "Enqueue",     "Start",
    "Restart",     "Pause",  "Kill",   "Send",          "EditRequest", "EditRestore",
    "EditedTasks", "Env",    "Group",  "Parallel",      "Status",      "Log",
    "Stream",      "Reset",  "Clean",  "DaemonShutdown"};

namespace {

constexpr std::string_view task_selector_names[] = {"TaskIds", "Group", "All"};
constexpr std::string_view task_signal_names[] = {"SigInt", "SigKill", "SigTerm", "SigCont",
                                                  "SigStop"};
constexpr std::string_view reset_target_names[] = {"All", "Groups"};
constexpr std::string_view shutdown_kind_names[] = {"Emergency", "Graceful"};
constexpr std::string_view env_request_names[] = {"Set", "Unset"};
constexpr std::string_view group_request_names[] = {"Add", "Remove", "List"};

template <class T, class U>
DecodeResult<void> assign(T& target, DecodeResult<U> value) {
    if (!value) {
        return std::unexpected(std::move(value).error());
    }
    target = T(std::move(*value));
    return {};
}

template <class T>
DecodeResult<T> finish(const DecodeResult<void>& read, T&& value) {
    if (!read) {
        return std::unexpected(read.error());
    }
    return std::forward<T>(value);
}

// Reads an enumeration: its variant name, then its content through `read_content(index)`.
template <class ReadContent>
auto read_enum(Reader& reader, std::span<const std::string_view> names, ReadContent&& read_content)
    -> std::invoke_result_t<ReadContent&, std::size_t> {
    auto variant = read_variant(reader, names);
    if (!variant) {
        return std::unexpected(variant.error());
    }
    auto value = read_content(variant->index);
    if (value) {
        end_variant(reader, *variant);
    }
    return value;
}

template <class Enum>
DecodeResult<Enum> read_unit_enum(Reader& reader, std::span<const std::string_view> names) {
    return read_enum(reader, names, [](std::size_t index) -> DecodeResult<Enum> {
        return static_cast<Enum>(index);
    });
}

DecodeResult<task::Environment> read_environment(Reader& reader) {
    task::Environment envs;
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
    return finish(read, std::move(envs));
}

DecodeResult<TaskSelector> decode_task_selector(Reader& reader) {
    return read_enum(reader, task_selector_names,
                     [&](std::size_t index) -> DecodeResult<TaskSelector> {
                         switch (index) {
                             case 0: {
                                 TaskSelector::TaskIds ids;
                                 auto read = assign(ids.ids, read_unsigned_list(reader));
                                 return finish(read, TaskSelector{std::move(ids)});
                             }
                             case 1: {
                                 TaskSelector::Group group;
                                 auto read = assign(group.name, read_text(reader));
                                 return finish(read, TaskSelector{std::move(group)});
                             }
                             default:
                                 return TaskSelector{TaskSelector::All{}};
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
    return read_enum(reader, reset_target_names,
                     [&](std::size_t index) -> DecodeResult<ResetTarget> {
                         if (index == 0) {
                             return ResetTarget{ResetTarget::All{}};
                         }
                         ResetTarget::Groups groups;
                         auto read = assign(groups.names, read_text_list(reader));
                         return finish(read, ResetTarget{std::move(groups)});
                     });
}

DecodeResult<NewTaskRequest> decode_new_task_request(Reader& reader) {
    static constexpr Field fields[] = {{"command"},           {"path"},         {"envs"},
                                       {"start_immediately"}, {"stashed"},      {"group"},
                                       {"enqueue_at", false}, {"dependencies"}, {"priority", false},
                                       {"label", false}};
    NewTaskRequest out;
    auto read = read_record(reader, fields, [&](std::size_t field) -> DecodeResult<void> {
        switch (field) {
            case 0:
                return assign(out.command, read_text(reader));
            case 1:
                return assign(out.path, read_text(reader));
            case 2:
                return assign(out.envs, read_environment(reader));
            case 3:
                return assign(out.start_immediately, read_bool(reader));
            case 4:
                return assign(out.stashed, read_bool(reader));
            case 5:
                return assign(out.group, read_text(reader));
            case 6:
                return assign(out.enqueue_at, read_optional(reader, read_date_time));
            case 7:
                return assign(out.dependencies, read_unsigned_list(reader));
            case 8:
                return assign(out.priority, read_optional(reader, read_i32));
            default:
                return assign(out.label, read_optional(reader, read_text));
        }
    });
    return finish(read, std::move(out));
}

DecodeResult<EditableTask> decode_editable_task(Reader& reader) {
    static constexpr Field fields[] = {
        {"id"}, {"command"}, {"path"}, {"label", false}, {"priority"}};
    EditableTask out;
    auto read = read_record(reader, fields, [&](std::size_t field) -> DecodeResult<void> {
        switch (field) {
            case 0:
                return assign(out.id, read_unsigned(reader));
            case 1:
                return assign(out.original_command, read_text(reader));
            case 2:
                return assign(out.path, read_text(reader));
            case 3:
                return assign(out.label, read_optional(reader, read_text));
            default:
                return assign(out.priority, read_i32(reader));
        }
    });
    return finish(read, std::move(out));
}

// A list of records, where a byte string (whose bytes would be the elements) is refused.
template <class T>
DecodeResult<std::vector<T>> read_record_list(Reader& reader,
                                              DecodeResult<T> (*read_record)(Reader&),
                                              std::string_view expected) {
    return read_list<T>(reader, read_record, [expected](std::uint8_t byte) -> DecodeResult<T> {
        return std::unexpected(byte_refused(byte, expected));
    });
}

DecodeResult<EnvRequest> decode_env_request(Reader& reader) {
    return read_enum(reader, env_request_names, [&](std::size_t index) -> DecodeResult<EnvRequest> {
        static constexpr Field set_fields[] = {{"task_id"}, {"key"}, {"value"}};
        if (index == 0) {
            EnvRequest::Set set;
            auto read =
                read_struct_variant(reader, "struct variant EnvRequest::Set", set_fields,
                                    [&](std::size_t field) -> DecodeResult<void> {
                                        switch (field) {
                                            case 0:
                                                return assign(set.task_id, read_unsigned(reader));
                                            case 1:
                                                return assign(set.key, read_text(reader));
                                            default:
                                                return assign(set.value, read_text(reader));
                                        }
                                    });
            return finish(read, EnvRequest{std::move(set)});
        }
        EnvRequest::Unset unset;
        auto read = read_struct_variant(reader, "struct variant EnvRequest::Unset",
                                        std::span(set_fields).first(2),
                                        [&](std::size_t field) -> DecodeResult<void> {
                                            if (field == 0) {
                                                return assign(unset.task_id, read_unsigned(reader));
                                            }
                                            return assign(unset.key, read_text(reader));
                                        });
        return finish(read, EnvRequest{std::move(unset)});
    });
}

DecodeResult<GroupRequest> decode_group_request(Reader& reader) {
    return read_enum(
        reader, group_request_names, [&](std::size_t index) -> DecodeResult<GroupRequest> {
            switch (index) {
                case 0: {
                    static constexpr Field fields[] = {{"name"}, {"parallel_tasks", false}};
                    GroupRequest::Add add;
                    auto read = read_struct_variant(
                        reader, "struct variant GroupRequest::Add", fields,
                        [&](std::size_t field) -> DecodeResult<void> {
                            if (field == 0) {
                                return assign(add.name, read_text(reader));
                            }
                            return assign(add.parallel_tasks, read_optional(reader, read_unsigned));
                        });
                    return finish(read, GroupRequest{std::move(add)});
                }
                case 1: {
                    GroupRequest::Remove remove;
                    auto read = assign(remove.name, read_text(reader));
                    return finish(read, GroupRequest{std::move(remove)});
                }
                default:
                    return GroupRequest{GroupRequest::List{}};
            }
        });
}

DecodeResult<SwitchRequest> decode_switch_request(Reader& reader) {
    static constexpr Field fields[] = {{"task_id_1"}, {"task_id_2"}};
    SwitchRequest out;
    auto read = read_record(reader, fields, [&](std::size_t field) {
        return assign(field == 0 ? out.task_id_1 : out.task_id_2, read_unsigned(reader));
    });
    return finish(read, std::move(out));
}

// Stash and Enqueue carry the same fields.
template <class Request>
DecodeResult<Request> decode_stash_or_enqueue_request(Reader& reader) {
    static constexpr Field fields[] = {{"tasks"}, {"enqueue_at", false}};
    Request out;
    auto read = read_record(reader, fields, [&](std::size_t field) {
        return field == 0 ? assign(out.tasks, decode_task_selector(reader))
                          : assign(out.enqueue_at, read_optional(reader, read_date_time));
    });
    return finish(read, std::move(out));
}

DecodeResult<StartRequest> decode_start_request(Reader& reader) {
    static constexpr Field fields[] = {{"tasks"}};
    StartRequest out;
    auto read = read_record(reader, fields, [&](std::size_t) {
        return assign(out.tasks, decode_task_selector(reader));
    });
    return finish(read, std::move(out));
}

DecodeResult<TaskToRestart> decode_task_to_restart(Reader& reader) {
    static constexpr Field fields[] = {
        {"task_id"}, {"original_command"}, {"path"}, {"label", false}, {"priority"}};
    TaskToRestart out;
    auto read = read_record(reader, fields, [&](std::size_t field) -> DecodeResult<void> {
        switch (field) {
            case 0:
                return assign(out.task_id, read_unsigned(reader));
            case 1:
                return assign(out.original_command, read_text(reader));
            case 2:
                return assign(out.path, read_text(reader));
            case 3:
                return assign(out.label, read_optional(reader, read_text));
            default:
                return assign(out.priority, read_i32(reader));
        }
    });
    return finish(read, std::move(out));
}

DecodeResult<RestartRequest> decode_restart_request(Reader& reader) {
    static constexpr Field fields[] = {{"tasks"}, {"start_immediately"}, {"stashed"}};
    RestartRequest out;
    auto read = read_record(reader, fields, [&](std::size_t field) -> DecodeResult<void> {
        switch (field) {
            case 0:
                return assign(out.tasks, read_record_list(reader, decode_task_to_restart,
                                                          "struct TaskToRestart"));
            case 1:
                return assign(out.start_immediately, read_bool(reader));
            default:
                return assign(out.stashed, read_bool(reader));
        }
    });
    return finish(read, std::move(out));
}

DecodeResult<PauseRequest> decode_pause_request(Reader& reader) {
    static constexpr Field fields[] = {{"tasks"}, {"wait"}};
    PauseRequest out;
    auto read = read_record(reader, fields, [&](std::size_t field) {
        return field == 0 ? assign(out.tasks, decode_task_selector(reader))
                          : assign(out.wait, read_bool(reader));
    });
    return finish(read, std::move(out));
}

DecodeResult<KillRequest> decode_kill_request(Reader& reader) {
    static constexpr Field fields[] = {{"tasks"}, {"signal", false}};
    KillRequest out;
    auto read = read_record(reader, fields, [&](std::size_t field) {
        return field == 0 ? assign(out.tasks, decode_task_selector(reader))
                          : assign(out.signal, read_optional(reader, decode_task_signal));
    });
    return finish(read, std::move(out));
}

DecodeResult<SendRequest> decode_send_request(Reader& reader) {
    static constexpr Field fields[] = {{"task_id"}, {"input"}};
    SendRequest out;
    auto read = read_record(reader, fields, [&](std::size_t field) {
        return field == 0 ? assign(out.task_id, read_unsigned(reader))
                          : assign(out.input, read_text(reader));
    });
    return finish(read, std::move(out));
}

DecodeResult<ParallelRequest> decode_parallel_request(Reader& reader) {
    static constexpr Field fields[] = {{"parallel_tasks"}, {"group"}};
    ParallelRequest out;
    auto read = read_record(reader, fields, [&](std::size_t field) {
        return field == 0 ? assign(out.parallel_tasks, read_unsigned(reader))
                          : assign(out.group, read_text(reader));
    });
    return finish(read, std::move(out));
}

DecodeResult<LogRequest> decode_log_request(Reader& reader) {
    static constexpr Field fields[] = {{"tasks"}, {"send_logs"}, {"lines", false}};
    LogRequest out;
    auto read = read_record(reader, fields, [&](std::size_t field) -> DecodeResult<void> {
        switch (field) {
            case 0:
                return assign(out.tasks, decode_task_selector(reader));
            case 1:
                return assign(out.send_logs, read_bool(reader));
            default:
                return assign(out.lines, read_optional(reader, read_unsigned));
        }
    });
    return finish(read, std::move(out));
}

DecodeResult<StreamRequest> decode_stream_request(Reader& reader) {
    static constexpr Field fields[] = {{"tasks"}, {"lines", false}};
    StreamRequest out;
    auto read = read_record(reader, fields, [&](std::size_t field) {
        return field == 0 ? assign(out.tasks, decode_task_selector(reader))
                          : assign(out.lines, read_optional(reader, read_unsigned));
    });
    return finish(read, std::move(out));
}

DecodeResult<ResetRequest> decode_reset_request(Reader& reader) {
    static constexpr Field fields[] = {{"target"}};
    ResetRequest out;
    auto read = read_record(reader, fields, [&](std::size_t) {
        return assign(out.target, decode_reset_target(reader));
    });
    return finish(read, std::move(out));
}

DecodeResult<CleanRequest> decode_clean_request(Reader& reader) {
    static constexpr Field fields[] = {{"successful_only"}, {"group", false}};
    CleanRequest out;
    auto read = read_record(reader, fields, [&](std::size_t field) {
        return field == 0 ? assign(out.successful_only, read_bool(reader))
                          : assign(out.group, read_optional(reader, read_text));
    });
    return finish(read, std::move(out));
}

// Decodes a payload with `decode` and wraps it in the request kind `Kind`.
template <class Kind, class Payload>
DecodeResult<ClientRequest> request_of(DecodeResult<Payload> payload) {
    if (!payload) {
        return std::unexpected(std::move(payload).error());
    }
    return ClientRequest{Kind{std::move(*payload)}};
}

DecodeResult<ClientRequest> decode_request_payload(Reader& reader, std::size_t kind) {
    using R = ClientRequest;
    switch (kind) {
        case 0:
            return request_of<R::Add>(decode_new_task_request(reader));
        case 1:
            return request_of<R::Remove>(read_unsigned_list(reader));
        case 2:
            return request_of<R::Switch>(decode_switch_request(reader));
        case 3:
            return request_of<R::Stash>(decode_stash_or_enqueue_request<StashRequest>(reader));
        case 4:
            return request_of<R::Enqueue>(decode_stash_or_enqueue_request<EnqueueRequest>(reader));
        case 5:
            return request_of<R::Start>(decode_start_request(reader));
        case 6:
            return request_of<R::Restart>(decode_restart_request(reader));
        case 7:
            return request_of<R::Pause>(decode_pause_request(reader));
        case 8:
            return request_of<R::Kill>(decode_kill_request(reader));
        case 9:
            return request_of<R::Send>(decode_send_request(reader));
        case 10:
            return request_of<R::EditRequest>(read_unsigned_list(reader));
        case 11:
            return request_of<R::EditRestore>(read_unsigned_list(reader));
        case 12:
            return request_of<R::EditedTasks>(
                read_record_list(reader, decode_editable_task, "struct EditableTask"));
        case 13:
            return request_of<R::Env>(decode_env_request(reader));
        case 14:
            return request_of<R::Group>(decode_group_request(reader));
        case 15:
            return request_of<R::Parallel>(decode_parallel_request(reader));
        case 16:
            return ClientRequest{R::Status{}};
        case 17:
            return request_of<R::Log>(decode_log_request(reader));
        case 18:
            return request_of<R::Stream>(decode_stream_request(reader));
        case 19:
            return request_of<R::Reset>(decode_reset_request(reader));
        case 20:
            return request_of<R::Clean>(decode_clean_request(reader));
        default:
            return request_of<R::DaemonShutdown>(decode_shutdown_kind(reader));
    }
}

}  // namespace

DecodeResult<ClientRequest> decode_client_request(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    return read_enum(reader, client_request_kind_names,
                     [&](std::size_t kind) { return decode_request_payload(reader, kind); });
}

}  // namespace vemto_lib::message
