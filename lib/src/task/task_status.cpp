#include "vemto_lib/task/task_status.hpp"

#include <type_traits>

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::task {
namespace status {

Locked Locked::wrapping(TaskStatus previous) {
    Locked locked;
    locked.previous_status = std::make_unique<TaskStatus>(std::move(previous));
    return locked;
}

Locked::Locked(const Locked& other)
    : previous_status(std::make_unique<TaskStatus>(*other.previous_status)) {}

Locked& Locked::operator=(const Locked& other) {
    if (this != &other) {
        previous_status = std::make_unique<TaskStatus>(*other.previous_status);
    }
    return *this;
}

Locked::~Locked() = default;

bool operator==(const Locked& a, const Locked& b) {
    return *a.previous_status == *b.previous_status;
}

}  // namespace status

namespace {

template <class T>
constexpr std::string_view status_name() {
    if constexpr (std::is_same_v<T, status::Locked>) {
        return "Locked";
    } else if constexpr (std::is_same_v<T, status::Stashed>) {
        return "Stashed";
    } else if constexpr (std::is_same_v<T, status::Queued>) {
        return "Queued";
    } else if constexpr (std::is_same_v<T, status::Running>) {
        return "Running";
    } else if constexpr (std::is_same_v<T, status::Paused>) {
        return "Paused";
    } else {
        static_assert(std::is_same_v<T, status::Done>);
        return "Done";
    }
}

template <class T>
constexpr std::string_view outcome_name() {
    using O = TaskOutcome;
    if constexpr (std::is_same_v<T, O::Success>) {
        return "Success";
    } else if constexpr (std::is_same_v<T, O::Failed>) {
        return "Failed";
    } else if constexpr (std::is_same_v<T, O::FailedToSpawn>) {
        return "FailedToSpawn";
    } else if constexpr (std::is_same_v<T, O::Killed>) {
        return "Killed";
    } else if constexpr (std::is_same_v<T, O::Errored>) {
        return "Errored";
    } else {
        static_assert(std::is_same_v<T, O::DependencyFailed>);
        return "DependencyFailed";
    }
}

}  // namespace

std::string_view format_task_status(const TaskStatus& status) {
    return std::visit([](const auto& s) { return status_name<std::decay_t<decltype(s)>>(); },
                      status.variant);
}

std::string_view format_task_outcome(const TaskOutcome& outcome) {
    return std::visit([](const auto& o) { return outcome_name<std::decay_t<decltype(o)>>(); },
                      outcome.variant);
}

void write_debug(format::DebugWriter& w, const TaskStatus& status) {
    w.begin_record(format_task_status(status));
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, status::Locked>) {
                w.field("previous_status", *s.previous_status);
            } else if constexpr (std::is_same_v<T, status::Stashed>) {
                w.field("enqueue_at", s.enqueue_at);
            } else {
                w.field("enqueued_at", s.enqueued_at);
                if constexpr (!std::is_same_v<T, status::Queued>) {
                    w.field("start", s.start);
                }
                if constexpr (std::is_same_v<T, status::Done>) {
                    w.field("end", s.end);
                    w.field("result", s.result);
                }
            }
        },
        status.variant);
    w.end_record();
}

void write_debug(format::DebugWriter& w, const TaskOutcome& outcome) {
    if (const auto* failed = std::get_if<TaskOutcome::Failed>(&outcome.variant)) {
        format::write_variant(w, "Failed", failed->exit_code);
    } else if (const auto* spawn = std::get_if<TaskOutcome::FailedToSpawn>(&outcome.variant)) {
        format::write_variant(w, "FailedToSpawn", spawn->reason);
    } else {
        w.raw(format_task_outcome(outcome));
    }
}

std::string debug_task_status(const TaskStatus& status, bool multi_line) {
    return format::debug_text(status, multi_line);
}

std::string debug_task_outcome(const TaskOutcome& outcome, bool multi_line) {
    return format::debug_text(outcome, multi_line);
}

}  // namespace vemto_lib::task
