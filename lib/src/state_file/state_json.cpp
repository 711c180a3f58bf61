#include "vemto_lib/state_file/state_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>

#include "task/descriptions.hpp"
#include "vemto_lib/json/writer.hpp"
#include "vemto_lib/record/seen_fields.hpp"
#include "vemto_lib/task/type_names.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto_lib::state_file {
namespace {

using json::Reader;
using json::ReadResult;
using json::ValueKind;
using task::DateTime;
using task::Group;
using task::GroupRunState;
using task::State;
using task::Task;
using task::TaskOutcome;
using task::TaskStatus;

using task::group_run_state_names;
using task::task_outcome_names;
using task::task_status_names;

// ---------------------------------------------------------------------------------------------
// Writing

void append_date_time(std::string& out, const DateTime& value) {
    json::append_written(out, DateTime::max_text_size + 2, [&value](char* at) {
        *at = '"';
        at = value.write_rfc3339(at + 1);
        *at = '"';
        return at + 1;
    });
}

void write_outcome(std::string& out, const TaskOutcome& outcome) {
    std::visit(
        [&](const auto& variant) {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, TaskOutcome::Failed>) {
                json::append_raw(out, "{\"Failed\":");
                json::append_signed(out, variant.exit_code);
                out.push_back('}');
            } else if constexpr (std::is_same_v<T, TaskOutcome::FailedToSpawn>) {
                json::append_raw(out, "{\"FailedToSpawn\":");
                json::append_string(out, variant.reason);
                out.push_back('}');
            } else {
                json::append_string(out, task_outcome_names[outcome.variant.index()]);
            }
        },
        outcome.variant);
}

void write_task(std::string& out, const Task& task) {
    json::append_raw(out, "{\"id\":");
    json::append_unsigned(out, task.id);
    json::append_raw(out, ",\"created_at\":");
    append_date_time(out, task.created_at);
    json::append_raw(out, ",\"original_command\":");
    json::append_string(out, task.original_command);
    json::append_raw(out, ",\"command\":");
    json::append_string(out, task.command);
    json::append_raw(out, ",\"path\":");
    json::append_string(out, task.path.native());
    json::append_raw(out, ",\"envs\":{");
    bool first = true;
    for (const auto& [name, value] : task.envs) {
        if (!std::exchange(first, false)) {
            out.push_back(',');
        }
        json::append_string(out, name);
        out.push_back(':');
        json::append_string(out, value);
    }
    json::append_raw(out, "},\"group\":");
    json::append_string(out, task.group);
    json::append_raw(out, ",\"dependencies\":[");
    for (std::size_t index = 0; index < task.dependencies.size(); ++index) {
        if (index != 0) {
            out.push_back(',');
        }
        json::append_unsigned(out, task.dependencies[index]);
    }
    json::append_raw(out, "],\"priority\":");
    json::append_signed(out, task.priority);
    json::append_raw(out, ",\"label\":");
    if (task.label) {
        json::append_string(out, *task.label);
    } else {
        json::append_raw(out, "null");
    }
    json::append_raw(out, ",\"status\":");
    write_task_status_json(out, task.status);
    out.push_back('}');
}

}  // namespace

void write_task_status_json(std::string& out, const TaskStatus& status) {
    out.push_back('{');
    json::append_key(out, task_status_names[status.variant.index()]);
    out.push_back('{');
    std::visit(
        [&out](const auto& variant) {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, TaskStatus::Locked>) {
                json::append_key(out, "previous_status");
                write_task_status_json(out, *variant.previous_status);
            } else if constexpr (std::is_same_v<T, TaskStatus::Stashed>) {
                json::append_key(out, "enqueue_at");
                if (variant.enqueue_at) {
                    append_date_time(out, *variant.enqueue_at);
                } else {
                    json::append_raw(out, "null");
                }
            } else {
                json::append_key(out, "enqueued_at");
                append_date_time(out, variant.enqueued_at);
                if constexpr (!std::is_same_v<T, TaskStatus::Queued>) {
                    out.push_back(',');
                    json::append_key(out, "start");
                    append_date_time(out, variant.start);
                }
                if constexpr (std::is_same_v<T, TaskStatus::Done>) {
                    out.push_back(',');
                    json::append_key(out, "end");
                    append_date_time(out, variant.end);
                    out.push_back(',');
                    json::append_key(out, "result");
                    write_outcome(out, variant.result);
                }
            }
        },
        status.variant);
    json::append_raw(out, "}}");
}

namespace {

// Room for the whole document, so that writing it does not copy it again and again as it grows.
std::size_t estimated_size(const State& state) {
    constexpr std::size_t fixed_task_text = 400;  // keys, punctuation, ids, times and status
    std::size_t size = 128 + state.groups.size() * 64;
    for (const auto& [id, task] : state.tasks) {
        size += fixed_task_text + task.original_command.size() + task.command.size() +
                task.path.native().size() + task.group.size() + task.dependencies.size() * 21 +
                (task.label ? task.label->size() : 0);
        for (const auto& [name, value] : task.envs) {
            size += name.size() + value.size() + 6;
        }
    }
    return size;
}

}  // namespace

std::expected<std::string, std::string> write_state_json(const State& state) {
    std::string out;
    out.reserve(estimated_size(state));
    json::append_raw(out, "{\"tasks\":{");
    bool first = true;
    for (const auto& [id, task] : state.tasks) {
        if (!text::is_valid_utf8(task.path.native())) {
            return std::unexpected("path contains invalid UTF-8 characters");
        }
        if (!std::exchange(first, false)) {
            out.push_back(',');
        }
        out.push_back('"');
        json::append_unsigned(out, id);
        json::append_raw(out, "\":");
        write_task(out, task);
    }
    json::append_raw(out, "},\"groups\":{");
    first = true;
    for (const auto& [name, group] : state.groups) {
        if (!std::exchange(first, false)) {
            out.push_back(',');
        }
        json::append_string(out, name);
        json::append_raw(out, ":{\"status\":");
        json::append_string(out, task::group_run_state_name(group.status));
        json::append_raw(out, ",\"parallel_tasks\":");
        json::append_unsigned(out, group.parallel_tasks);
        out.push_back('}');
    }
    json::append_raw(out, "}}");
    return out;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Reading

template <typename T>
std::unexpected<json::ReadError> fail(const ReadResult<T>& result) {
    return std::unexpected(result.error());
}

std::unexpected<json::ReadError> fail_at(const Reader& reader, std::string message) {
    return std::unexpected(reader.error(std::move(message)));
}

// A record's field names in declaration order, with the texts its errors show.
struct RecordShape {
    std::string_view type_name;
    std::string_view length_text;
    std::span<const std::string_view> fields;
    std::uint64_t optional_fields = 0;  // bit i set: field i may be absent
};

// Reads a record given as an object or as an array of all its fields; `read_field(i)` reads the
// value of field i.
template <typename ReadField>
ReadResult<void> read_record(Reader& reader, const RecordShape& shape, ReadField&& read_field) {
    const auto kind = reader.peek();
    if (!kind) {
        return fail(kind);
    }
    if (*kind == ValueKind::array) {
        if (auto opened = reader.begin_array(); !opened) {
            return opened;
        }
        for (std::size_t index = 0; index < shape.fields.size(); ++index) {
            const auto more = reader.next_element();
            if (!more) {
                return fail(more);
            }
            if (!*more) {
                return fail_at(reader, fmt::format("invalid length {}, expected {}", index,
                                                   shape.length_text));
            }
            if (auto field = read_field(index); !field) {
                return field;
            }
        }
        const auto more = reader.next_element();
        if (!more) {
            return fail(more);
        }
        if (*more) {
            return fail_at(reader, "trailing characters");
        }
        return {};
    }
    if (*kind != ValueKind::object) {
        return std::unexpected(reader.invalid_type(shape.type_name));
    }
    if (auto opened = reader.begin_object(); !opened) {
        return opened;
    }
    record::SeenFields seen;
    std::size_t next_in_order = 0;
    for (;;) {
        // Records are mostly written in field order, so the field after the last one comes first.
        const bool more_in_order = next_in_order < shape.fields.size();
        const auto key = reader.next_key(more_in_order ? shape.fields[next_in_order] : "");
        if (!key) {
            return fail(key);
        }
        if (!*key) {
            break;
        }
        const auto found = more_in_order && shape.fields[next_in_order] == **key
                               ? shape.fields.begin() + next_in_order
                               : std::find(shape.fields.begin(), shape.fields.end(), **key);
        if (found == shape.fields.end()) {
            if (auto skipped = reader.skip(); !skipped) {
                return skipped;
            }
            continue;
        }
        const auto index = static_cast<std::size_t>(found - shape.fields.begin());
        if (auto duplicate = seen.mark(index, *found)) {
            return fail_at(reader, std::move(*duplicate));
        }
        next_in_order = index + 1;
        if (auto field = read_field(index); !field) {
            return field;
        }
    }
    for (std::size_t index = 0; index < shape.fields.size(); ++index) {
        if ((shape.optional_fields & std::uint64_t{1} << index) == 0 && !seen.contains(index)) {
            return fail_at(reader, record::missing_field_text(shape.fields[index]));
        }
    }
    return {};
}

// Date-time text ------------------------------------------------------------------------------

class DateTimeScanner {
  public:
    explicit DateTimeScanner(std::string_view text) : text_(text) {}

    bool digits(std::size_t count, int& value) {
        if (text_.size() - at_ < count) {
            return false;
        }
        value = 0;
        for (std::size_t index = 0; index < count; ++index) {
            const char byte = text_[at_ + index];
            if (byte < '0' || byte > '9') {
                return false;
            }
            value = value * 10 + (byte - '0');
        }
        at_ += count;
        return true;
    }

    bool one_of(std::string_view choices) {
        if (at_ < text_.size() && std::ranges::find(choices, text_[at_]) != choices.end()) {
            ++at_;
            return true;
        }
        return false;
    }

    bool literal(std::string_view expected) {
        if (text_.substr(at_, expected.size()) == expected) {
            at_ += expected.size();
            return true;
        }
        return false;
    }

    // `lower` in any letter case; `lower` holds lower-case ASCII letters only.
    bool literal_ignoring_case(std::string_view lower) {
        const std::string_view next = text_.substr(at_, lower.size());
        const bool matches =
            next.size() == lower.size() &&
            std::equal(next.begin(), next.end(), lower.begin(),
                       [](char byte, char letter) { return (byte | 0x20) == letter; });
        if (matches) {
            at_ += lower.size();
        }
        return matches;
    }

    void skip_white_space() {
        while (one_of(" \t\n\r\f\v")) {
        }
    }

    bool at_end() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }
    void advance() { ++at_; }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<std::int32_t> scan_offset(DateTimeScanner& scan) {
    if (scan.one_of("Zz")) {
        return 0;
    }
    if (scan.literal_ignoring_case("utc")) {
        return 0;
    }
    int sign = 1;
    if (scan.literal("\xE2\x88\x92") || scan.one_of("-")) {
        sign = -1;
    } else if (!scan.one_of("+")) {
        return std::nullopt;
    }
    int hours = 0;
    int minutes = 0;
    if (!scan.digits(2, hours)) {
        return std::nullopt;
    }
    while (scan.one_of(": \t\n\r\f\v")) {
    }
    if (!scan.digits(2, minutes) || minutes > 59) {
        return std::nullopt;
    }
    return sign * (hours * 3600 + minutes * 60);
}

std::expected<DateTime, std::string> parse_date_time(std::string_view text) {
    // The writer's own form is strict RFC 3339, which the strict parser reads fastest; whatever
    // it takes, the lenient rules below take too, with the same fields.
    if (const auto strict = DateTime::parse_rfc3339(text)) {
        return strict->to_local();
    }
    DateTimeScanner scan(text);
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!scan.digits(4, year) || !scan.one_of("-") || !scan.digits(2, month) || !scan.one_of("-") ||
        !scan.digits(2, day)) {
        return std::unexpected("input contains invalid characters");
    }
    if (!scan.one_of("Tt ")) {
        return std::unexpected("input contains invalid characters");
    }
    if (!scan.digits(2, hour) || hour > 23 || !scan.one_of(":") || !scan.digits(2, minute) ||
        !scan.one_of(":") || !scan.digits(2, second)) {
        return std::unexpected("input contains invalid characters");
    }
    std::uint32_t nanosecond = 0;
    if (scan.one_of(".")) {
        std::uint32_t scale = 100'000'000;
        bool any_digit = false;
        while (!scan.at_end() && scan.peek() >= '0' && scan.peek() <= '9') {
            nanosecond += static_cast<std::uint32_t>(scan.peek() - '0') * scale;
            scale /= 10;
            any_digit = true;
            scan.advance();
        }
        if (!any_digit) {
            return std::unexpected("input contains invalid characters");
        }
    }
    scan.skip_white_space();
    if (scan.at_end()) {
        return std::unexpected("premature end of input");
    }
    const auto offset = scan_offset(scan);
    if (!offset) {
        return std::unexpected("input contains invalid characters");
    }
    scan.skip_white_space();
    if (!scan.at_end()) {
        return std::unexpected("trailing input");
    }
    const auto parsed =
        DateTime::from_local(year, month, day, hour, minute, second, nanosecond, *offset);
    if (!parsed) {
        return std::unexpected("input is out of range");
    }
    return parsed->to_local();
}

ReadResult<DateTime> read_date_time(Reader& reader) {
    const auto text = reader.string("a formatted date and time string");
    if (!text) {
        return fail(text);
    }
    auto parsed = parse_date_time(*text);
    if (!parsed) {
        return fail_at(reader, std::move(parsed).error());
    }
    return *parsed;
}

ReadResult<std::optional<DateTime>> read_optional_date_time(Reader& reader) {
    const auto null = reader.null();
    if (!null) {
        return fail(null);
    }
    if (*null) {
        return std::nullopt;
    }
    auto value = read_date_time(reader);
    if (!value) {
        return fail(value);
    }
    return *value;
}

ReadResult<void> read_string_into(Reader& reader, std::string& target) {
    const auto text = reader.string();
    if (!text) {
        return fail(text);
    }
    target.assign(*text);
    return {};
}

template <typename Number>
ReadResult<void> read_number_into(ReadResult<Number> read, Number& target) {
    if (!read) {
        return fail(read);
    }
    target = *read;
    return {};
}

// Variant names ---------------------------------------------------------------------------------

std::string one_of_names(std::span<const std::string_view> names) {
    std::string text = "one of ";
    for (std::size_t index = 0; index < names.size(); ++index) {
        text += fmt::format("{}`{}`", index == 0 ? "" : ", ", names[index]);
    }
    return text;
}

// The index of `name` among `names`, or an "unknown variant" error.
ReadResult<std::size_t> variant_index(const Reader& reader, std::string_view name,
                                      std::span<const std::string_view> names) {
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
        return fail_at(reader,
                       fmt::format("unknown variant `{}`, expected {}", name, one_of_names(names)));
    }
    return static_cast<std::size_t>(found - names.begin());
}

// Reads the `{"Name": ...` of an externally tagged variant given as an object, leaving the
// reader at the payload; nothing when the value is a bare string, whose name is then given.
struct VariantStart {
    std::size_t index;
    bool bare;
};

ReadResult<VariantStart> read_variant_start(Reader& reader, std::span<const std::string_view> names,
                                            std::string_view enum_name) {
    const auto kind = reader.peek();
    if (!kind) {
        return fail(kind);
    }
    if (*kind == ValueKind::string) {
        const auto name = reader.string();
        if (!name) {
            return fail(name);
        }
        const auto index = variant_index(reader, *name, names);
        if (!index) {
            return fail(index);
        }
        return VariantStart{*index, true};
    }
    if (*kind != ValueKind::object) {
        return std::unexpected(reader.invalid_type(fmt::format("enum {}", enum_name)));
    }
    if (auto opened = reader.begin_object(); !opened) {
        return fail(opened);
    }
    const auto key = reader.next_key();
    if (!key) {
        return fail(key);
    }
    if (!*key) {
        return fail_at(reader, fmt::format("invalid length 0, expected enum {}", enum_name));
    }
    const auto index = variant_index(reader, **key, names);
    if (!index) {
        return fail(index);
    }
    return VariantStart{*index, false};
}

// The null payload of a variant without fields, given as {"Name": null}, and the object's end.
ReadResult<void> read_unit_payload(Reader& reader) {
    const auto null = reader.null();
    if (!null) {
        return fail(null);
    }
    if (!*null) {
        return std::unexpected(reader.invalid_type("unit"));
    }
    return reader.end_object();
}

ReadResult<TaskOutcome> read_outcome(Reader& reader) {
    const auto start = read_variant_start(reader, task_outcome_names, "TaskOutcome");
    if (!start) {
        return fail(start);
    }
    const bool has_payload = start->index == 1 || start->index == 2;
    if (start->bare) {
        if (has_payload) {
            return fail_at(reader, "invalid type: unit variant, expected newtype variant");
        }
    } else if (start->index == 1) {
        const auto exit_code = reader.i32();
        if (!exit_code) {
            return fail(exit_code);
        }
        if (auto closed = reader.end_object(); !closed) {
            return fail(closed);
        }
        return TaskOutcome::Failed{*exit_code};
    } else if (start->index == 2) {
        const auto reason = reader.string();
        if (!reason) {
            return fail(reason);
        }
        TaskOutcome outcome = TaskOutcome::FailedToSpawn{std::string(*reason)};
        if (auto closed = reader.end_object(); !closed) {
            return fail(closed);
        }
        return outcome;
    } else if (auto unit = read_unit_payload(reader); !unit) {
        return fail(unit);
    }
    switch (start->index) {
        case 0:
            return TaskOutcome::Success{};
        case 3:
            return TaskOutcome::Killed{};
        case 4:
            return TaskOutcome::Errored{};
        default:
            return TaskOutcome::DependencyFailed{};
    }
}

ReadResult<GroupRunState> read_run_state(Reader& reader) {
    const auto start = read_variant_start(reader, group_run_state_names, "GroupRunState");
    if (!start) {
        return fail(start);
    }
    if (!start->bare) {
        if (auto unit = read_unit_payload(reader); !unit) {
            return fail(unit);
        }
    }
    return static_cast<GroupRunState>(start->index);
}

constexpr auto locked_fields = record::field_keys<TaskStatus::Locked>();
constexpr auto stashed_fields = record::field_keys<TaskStatus::Stashed>();
constexpr auto queued_fields = record::field_keys<TaskStatus::Queued>();
constexpr auto running_fields = record::field_keys<TaskStatus::Running>();
constexpr auto paused_fields = record::field_keys<TaskStatus::Paused>();
constexpr auto done_fields = record::field_keys<TaskStatus::Done>();

const RecordShape status_shapes[] = {
    {task::type_names::locked, "struct variant TaskStatus::Locked with 1 element", locked_fields},
    {task::type_names::stashed, "struct variant TaskStatus::Stashed with 1 element", stashed_fields,
     record::optional_field_bits<TaskStatus::Stashed>()},
    {task::type_names::queued, "struct variant TaskStatus::Queued with 1 element", queued_fields},
    {task::type_names::running, "struct variant TaskStatus::Running with 2 elements",
     running_fields},
    {task::type_names::paused, "struct variant TaskStatus::Paused with 2 elements", paused_fields},
    {task::type_names::done, "struct variant TaskStatus::Done with 4 elements", done_fields},
};

ReadResult<TaskStatus> read_status(Reader& reader);

// The fields of one status variant; every time field is read into the slot of its name.
ReadResult<TaskStatus> read_status_fields(Reader& reader, std::size_t variant) {
    std::optional<TaskStatus> previous;
    std::optional<DateTime> enqueue_at;
    DateTime enqueued_at;
    DateTime start;
    DateTime end;
    std::optional<TaskOutcome> result;
    const RecordShape& shape = status_shapes[variant];
    auto read_field = [&](std::size_t index) -> ReadResult<void> {
        const std::string_view field = shape.fields[index];
        if (field == "previous_status") {
            auto status = read_status(reader);
            if (!status) {
                return fail(status);
            }
            previous = std::move(*status);
            return {};
        }
        if (field == "enqueue_at") {
            auto time = read_optional_date_time(reader);
            if (!time) {
                return fail(time);
            }
            enqueue_at = *time;
            return {};
        }
        if (field == "result") {
            auto outcome = read_outcome(reader);
            if (!outcome) {
                return fail(outcome);
            }
            result = std::move(*outcome);
            return {};
        }
        DateTime& target = field == "enqueued_at" ? enqueued_at : field == "start" ? start : end;
        const auto time = read_date_time(reader);
        if (!time) {
            return fail(time);
        }
        target = *time;
        return {};
    };
    if (auto record = read_record(reader, shape, read_field); !record) {
        return fail(record);
    }
    switch (variant) {
        case 0:
            return TaskStatus::Locked::wrapping(std::move(*previous));
        case 1:
            return TaskStatus::Stashed{enqueue_at};
        case 2:
            return TaskStatus::Queued{enqueued_at};
        case 3:
            return TaskStatus::Running{enqueued_at, start};
        case 4:
            return TaskStatus::Paused{enqueued_at, start};
        default:
            return TaskStatus::Done{enqueued_at, start, end, std::move(*result)};
    }
}

ReadResult<TaskStatus> read_status(Reader& reader) {
    const auto start = read_variant_start(reader, task_status_names, "TaskStatus");
    if (!start) {
        return fail(start);
    }
    if (start->bare) {
        return fail_at(reader, "invalid type: unit variant, expected struct variant");
    }
    auto status = read_status_fields(reader, start->index);
    if (!status) {
        return status;
    }
    if (auto closed = reader.end_object(); !closed) {
        return fail(closed);
    }
    return status;
}

// Maps --------------------------------------------------------------------------------------------

// Reads an object member by member; `read_entry(key)` reads the value of each. The key is copied,
// since reading the value may reuse the reader's buffer. Entries usually come in key order: a
// map that is filled with the end as its hint takes each in constant time.
template <typename ReadEntry>
ReadResult<void> read_map(Reader& reader, ReadEntry&& read_entry) {
    if (auto opened = reader.begin_object(); !opened) {
        return opened;
    }
    std::string key;
    for (;;) {
        const auto next = reader.next_key();
        if (!next) {
            return fail(next);
        }
        if (!*next) {
            return {};
        }
        key.assign(**next);
        if (auto entry = read_entry(key); !entry) {
            return entry;
        }
    }
}

ReadResult<task::TaskId> parse_task_key(const Reader& reader, std::string_view key) {
    task::TaskId id = 0;
    const auto parsed = std::from_chars(key.data(), key.data() + key.size(), id);
    if (key.empty() || parsed.ec != std::errc() || parsed.ptr != key.data() + key.size()) {
        return fail_at(reader, fmt::format("invalid value: string \"{}\", expected u64", key));
    }
    return id;
}

// The fields in the order of the task's description; read_task's cases follow it.
constexpr auto task_fields = record::field_keys<Task>();
constexpr RecordShape task_shape{task::type_names::task, "struct Task with 11 elements",
                                 task_fields, record::optional_field_bits<Task>()};

// Reads into `task`, which starts as a default task.
ReadResult<void> read_task(Reader& reader, Task& task) {
    std::string path;
    auto read_field = [&](std::size_t index) -> ReadResult<void> {
        switch (index) {
            case 0:
                return read_number_into(reader.u64(), task.id);
            case 1: {
                const auto time = read_date_time(reader);
                if (!time) {
                    return fail(time);
                }
                task.created_at = *time;
                return {};
            }
            case 2:
                return read_string_into(reader, task.original_command);
            case 3:
                return read_string_into(reader, task.command);
            case 4:
                return read_string_into(reader, path);
            case 5:
                task.envs.clear();
                return read_map(reader, [&](const std::string& name) -> ReadResult<void> {
                    return read_string_into(reader,
                                            task.envs.try_emplace(task.envs.end(), name)->second);
                });
            case 6:
                return read_string_into(reader, task.group);
            case 7: {
                task.dependencies.clear();
                if (auto opened = reader.begin_array(); !opened) {
                    return opened;
                }
                for (;;) {
                    const auto more = reader.next_element();
                    if (!more) {
                        return fail(more);
                    }
                    if (!*more) {
                        return {};
                    }
                    const auto id = reader.u64();
                    if (!id) {
                        return fail(id);
                    }
                    task.dependencies.push_back(*id);
                }
            }
            case 8:
                return read_number_into(reader.i32(), task.priority);
            case 9: {
                const auto null = reader.null();
                if (!null) {
                    return fail(null);
                }
                if (*null) {
                    task.label.reset();
                    return {};
                }
                task.label.emplace();
                return read_string_into(reader, *task.label);
            }
            default: {
                auto status = read_status(reader);
                if (!status) {
                    return fail(status);
                }
                task.status = std::move(*status);
                return {};
            }
        }
    };
    if (auto record = read_record(reader, task_shape, read_field); !record) {
        return fail(record);
    }
    task.path = std::move(path);
    return {};
}

constexpr auto group_fields = record::field_keys<Group>();
constexpr RecordShape group_shape{task::type_names::group, "struct Group with 2 elements",
                                  group_fields};

ReadResult<Group> read_group(Reader& reader) {
    Group group;
    auto read_field = [&](std::size_t index) -> ReadResult<void> {
        if (index == 1) {
            return read_number_into(reader.u64(), group.parallel_tasks);
        }
        const auto status = read_run_state(reader);
        if (!status) {
            return fail(status);
        }
        group.status = *status;
        return {};
    };
    if (auto record = read_record(reader, group_shape, read_field); !record) {
        return fail(record);
    }
    return group;
}

constexpr auto state_fields = record::field_keys<State>();
constexpr RecordShape state_shape{task::type_names::state, "struct State with 2 elements",
                                  state_fields};

}  // namespace

std::expected<State, json::ReadError> read_state_json(std::string_view text) {
    Reader reader(text);
    State state;
    auto read_field = [&](std::size_t index) -> ReadResult<void> {
        if (index == 0) {
            state.tasks.clear();
            return read_map(reader, [&](const std::string& key) -> ReadResult<void> {
                const auto id = parse_task_key(reader, key);
                if (!id) {
                    return fail(id);
                }
                // Read in place, without moving the task; a later duplicate key starts over.
                const std::size_t count = state.tasks.size();
                Task& task = state.tasks.try_emplace(state.tasks.end(), *id)->second;
                if (state.tasks.size() == count) {
                    task = Task{};
                }
                return read_task(reader, task);
            });
        }
        state.groups.clear();
        return read_map(reader, [&](const std::string& name) -> ReadResult<void> {
            const auto group = read_group(reader);
            if (!group) {
                return fail(group);
            }
            state.groups.insert_or_assign(state.groups.end(), name, *group);
            return {};
        });
    };
    if (auto record = read_record(reader, state_shape, read_field); !record) {
        return std::unexpected(record.error());
    }
    if (auto finished = reader.finish(); !finished) {
        return std::unexpected(finished.error());
    }
    return state;
}

}  // namespace vemto_lib::state_file
