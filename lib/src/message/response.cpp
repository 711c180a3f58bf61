#include "vemto_lib/message/response.hpp"

#include <fmt/format.h>

#include "message/date_time_field.hpp"
#include "message/debug_helpers.hpp"
#include "vemto_lib/cbor/writer.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto_lib::message {
namespace {

constexpr std::string_view response_kind_names[] = {
    "AddedTask", "Edit", "Status", "Log", "Group", "Stream", "Success", "Failure", "Close"};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

class ResponseEncoder {
  public:
    explicit ResponseEncoder(cbor::Writer& out) : out_(out) {}

    void response(const DaemonResponse& response) {
        const std::string_view name = response_kind_names[response.variant.index()];
        if (std::holds_alternative<DaemonResponse::Close>(response.variant)) {
            out_.text(name);
            return;
        }
        out_.map(1);
        out_.text(name);
        std::visit(Overloaded{
                       [&](const DaemonResponse::AddedTask& v) { added_task(v.response); },
                       [&](const DaemonResponse::Edit& v) {
                           out_.array(v.tasks.size());
                           for (const auto& task : v.tasks) {
                               editable_task(task);
                           }
                       },
                       [&](const DaemonResponse::Status& v) { state_record(v.state); },
                       [&](const DaemonResponse::Log& v) {
                           out_.map(v.logs.size());
                           for (const auto& [id, log] : v.logs) {
                               out_.unsigned_integer(id);
                               task_log(log);
                           }
                       },
                       [&](const DaemonResponse::Group& v) {
                           out_.map(1);
                           out_.text("groups");
                           group_map(v.response.groups);
                       },
                       [&](const DaemonResponse::Stream& v) {
                           out_.map(1);
                           out_.text("logs");
                           out_.map(v.response.logs.size());
                           for (const auto& [id, text] : v.response.logs) {
                               out_.unsigned_integer(id);
                               out_.text(text);
                           }
                       },
                       [&](const DaemonResponse::Success& v) { out_.text(v.text); },
                       [&](const DaemonResponse::Failure& v) { out_.text(v.text); },
                       [&](const DaemonResponse::Close&) {},
                   },
                   response.variant);
    }

    bool found_invalid_path() const { return invalid_path_; }

  private:
    void added_task(const AddedTaskResponse& v) {
        out_.map(3);
        out_.text("task_id");
        out_.unsigned_integer(v.task_id);
        out_.text("enqueue_at");
        optional_date_time(v.enqueue_at);
        out_.text("group_is_paused");
        out_.boolean(v.group_is_paused);
    }

    void editable_task(const EditableTask& v) {
        out_.map(5);
        out_.text("id");
        out_.unsigned_integer(v.id);
        out_.text("command");
        out_.text(v.original_command);
        out_.text("path");
        path(v.path);
        out_.text("label");
        optional_text(v.label);
        out_.text("priority");
        out_.signed_integer(v.priority);
    }

    void state_record(const task::State& v) {
        out_.map(2);
        out_.text("tasks");
        out_.map(v.tasks.size());
        for (const auto& [id, task] : v.tasks) {
            out_.unsigned_integer(id);
            task_record(task);
        }
        out_.text("groups");
        group_map(v.groups);
    }

    void group_map(const std::map<std::string, task::Group>& groups) {
        out_.map(groups.size());
        for (const auto& [name, group] : groups) {
            out_.text(name);
            out_.map(2);
            out_.text("status");
            out_.text(task::group_run_state_name(group.status));
            out_.text("parallel_tasks");
            out_.unsigned_integer(group.parallel_tasks);
        }
    }

    void task_log(const TaskLogResponse& v) {
        out_.map(3);
        out_.text("task");
        task_record(v.task);
        out_.text("output_complete");
        out_.boolean(v.output_complete);
        out_.text("output");
        if (!v.output) {
            out_.null();
            return;
        }
        // Clients read the output as a list of numbers, not as a byte string.
        out_.array(v.output->size());
        for (std::uint8_t byte : *v.output) {
            out_.unsigned_integer(byte);
        }
    }

    void task_record(const task::Task& v) {
        out_.map(11);
        out_.text("id");
        out_.unsigned_integer(v.id);
        out_.text("created_at");
        write_date_time(out_, v.created_at);
        out_.text("original_command");
        out_.text(v.original_command);
        out_.text("command");
        out_.text(v.command);
        out_.text("path");
        path(v.path);
        out_.text("envs");
        out_.map(v.envs.size());
        for (const auto& [key, value] : v.envs) {
            out_.text(key);
            out_.text(value);
        }
        out_.text("group");
        out_.text(v.group);
        out_.text("dependencies");
        out_.array(v.dependencies.size());
        for (task::TaskId id : v.dependencies) {
            out_.unsigned_integer(id);
        }
        out_.text("priority");
        out_.signed_integer(v.priority);
        out_.text("label");
        optional_text(v.label);
        out_.text("status");
        task_status(v.status);
    }

    void task_status(const task::TaskStatus& v) {
        out_.map(1);
        out_.text(task::format_task_status(v));
        std::visit(Overloaded{
                       [&](const task::TaskStatus::Locked& s) {
                           out_.map(1);
                           out_.text("previous_status");
                           task_status(*s.previous_status);
                       },
                       [&](const task::TaskStatus::Stashed& s) {
                           out_.map(1);
                           out_.text("enqueue_at");
                           optional_date_time(s.enqueue_at);
                       },
                       [&](const task::TaskStatus::Queued& s) {
                           out_.map(1);
                           out_.text("enqueued_at");
                           write_date_time(out_, s.enqueued_at);
                       },
                       [&](const task::TaskStatus::Running& s) { started(s, 2); },
                       [&](const task::TaskStatus::Paused& s) { started(s, 2); },
                       [&](const task::TaskStatus::Done& s) {
                           started(s, 4);
                           out_.text("end");
                           write_date_time(out_, s.end);
                           out_.text("result");
                           outcome(s.result);
                       },
                   },
                   v.variant);
    }

    // The map of a status that has started, with its first two fields.
    template <class Started>
    void started(const Started& s, std::uint64_t fields) {
        out_.map(fields);
        out_.text("enqueued_at");
        write_date_time(out_, s.enqueued_at);
        out_.text("start");
        write_date_time(out_, s.start);
    }

    void outcome(const task::TaskOutcome& v) {
        const std::string_view name = task::format_task_outcome(v);
        if (const auto* failed = std::get_if<task::TaskOutcome::Failed>(&v.variant)) {
            out_.map(1);
            out_.text(name);
            out_.signed_integer(failed->exit_code);
        } else if (const auto* spawn = std::get_if<task::TaskOutcome::FailedToSpawn>(&v.variant)) {
            out_.map(1);
            out_.text(name);
            out_.text(spawn->reason);
        } else {
            out_.text(name);
        }
    }

    void path(const std::filesystem::path& v) {
        const std::string& native = v.native();
        if (!text::is_valid_utf8(native)) {
            invalid_path_ = true;
        }
        out_.text(native);
    }

    void optional_text(const std::optional<std::string>& v) {
        if (v) {
            out_.text(*v);
        } else {
            out_.null();
        }
    }

    void optional_date_time(const std::optional<time::DateTime>& v) {
        if (v) {
            write_date_time(out_, *v);
        } else {
            out_.null();
        }
    }

    cbor::Writer& out_;
    bool invalid_path_ = false;
};

// Room for a whole answer, guessed from its parts without walking every map: growing a buffer of
// megabytes step by step costs more than writing it, and room that is never written costs no
// memory, so the guess errs on the large side. A short guess only means the buffer grows.
std::size_t size_hint(const task::Task& task) {
    constexpr std::size_t fixed_part = 512;
    constexpr std::size_t per_variable = 128;
    return fixed_part + task.original_command.size() + task.command.size() +
           task.path.native().size() + task.group.size() + task.label.value_or("").size() +
           8 * task.dependencies.size() + per_variable * task.envs.size();
}

std::size_t size_hint(const DaemonResponse& response) {
    constexpr std::size_t small_answer = 64;
    std::size_t hint = small_answer;
    if (const auto* status = std::get_if<DaemonResponse::Status>(&response.variant)) {
        for (const auto& [id, task] : status->state.tasks) {
            hint += size_hint(task);
        }
        hint += small_answer * status->state.groups.size();
    } else if (const auto* log = std::get_if<DaemonResponse::Log>(&response.variant)) {
        for (const auto& [id, entry] : log->logs) {
            // An output byte takes up to two bytes as an array element.
            hint += size_hint(entry.task) + 2 * (entry.output ? entry.output->size() : 0);
        }
    }
    return hint;
}

}  // namespace

DaemonResponse create_success_response(std::string text) {
    text.shrink_to_fit();
    return DaemonResponse{DaemonResponse::Success{std::move(text)}};
}

DaemonResponse create_failure_response(std::string text) {
    text.shrink_to_fit();
    return DaemonResponse{DaemonResponse::Failure{std::move(text)}};
}

DaemonResponse state_save_failure(std::string_view error_text) {
    return create_failure_response(
        fmt::format("Failed to save state. This is a bug: {}", error_text));
}

cbor::EncodeResult<std::vector<std::uint8_t>> encode_daemon_response(
    const DaemonResponse& response) {
    cbor::Writer writer;
    writer.reserve(size_hint(response));
    ResponseEncoder encoder(writer);
    encoder.response(response);
    if (encoder.found_invalid_path()) {
        return std::unexpected(cbor::EncodeError{"path contains invalid UTF-8 characters"});
    }
    return writer.take();
}

using format::DebugWriter;

void write_debug(DebugWriter& w, const AddedTaskResponse& v) {
    w.begin_record("AddedTaskResponse");
    w.field("task_id", v.task_id)
        .field("enqueue_at", v.enqueue_at)
        .field("group_is_paused", v.group_is_paused);
    w.end_record();
}

void write_debug(DebugWriter& w, const TaskLogResponse& v) {
    w.begin_record("TaskLogResponse");
    w.field("task", v.task).field("output_complete", v.output_complete).field("output", hidden);
    w.end_record();
}

void write_debug(DebugWriter& w, const GroupResponse& v) {
    w.begin_record("GroupResponse");
    w.field("groups", v.groups);
    w.end_record();
}

void write_debug(DebugWriter& w, const StreamResponse& v) {
    w.begin_record("StreamResponse");
    w.field("logs", v.logs);
    w.end_record();
}

void write_debug(DebugWriter& w, const DaemonResponse& v) {
    const std::string_view name = response_kind_names[v.variant.index()];
    std::visit(Overloaded{
                   [&](const DaemonResponse::AddedTask& k) { write_variant(w, name, k.response); },
                   [&](const DaemonResponse::Edit& k) { write_variant(w, name, k.tasks); },
                   [&](const DaemonResponse::Status& k) { write_variant(w, name, k.state); },
                   [&](const DaemonResponse::Log& k) { write_variant(w, name, k.logs); },
                   [&](const DaemonResponse::Group& k) { write_variant(w, name, k.response); },
                   [&](const DaemonResponse::Stream& k) { write_variant(w, name, k.response); },
                   [&](const DaemonResponse::Success& k) { write_variant(w, name, k.text); },
                   [&](const DaemonResponse::Failure& k) { write_variant(w, name, k.text); },
                   [&](const DaemonResponse::Close&) { w.raw(name); },
               },
               v.variant);
}

std::string debug_daemon_response(const DaemonResponse& response) {
    return format::debug_text(response);
}

}  // namespace vemto_lib::message
