#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "vemto_lib/format/display.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto_lib::format {
class DebugWriter;
}

namespace vemto_lib::task {

using time::DateTime;

// How a finished task ended. The alternatives keep the variants' order (index 0 to 5).
struct TaskOutcome {
    struct Success {
        friend bool operator==(const Success&, const Success&) = default;
    };
    struct Failed {
        std::int32_t exit_code = 0;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct FailedToSpawn {
        std::string reason;
        friend bool operator==(const FailedToSpawn&, const FailedToSpawn&) = default;
    };
    // Only for a task that a restored state held as running or paused.
    struct Killed {
        friend bool operator==(const Killed&, const Killed&) = default;
    };
    // Asking the system about the running process failed.
    struct Errored {
        friend bool operator==(const Errored&, const Errored&) = default;
    };
    struct DependencyFailed {
        friend bool operator==(const DependencyFailed&, const DependencyFailed&) = default;
    };

    using Variant = std::variant<Success, Failed, FailedToSpawn, Killed, Errored, DependencyFailed>;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> TaskOutcome(T&& alternative)
        : variant(std::forward<T>(alternative)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(variant);
    }

    friend bool operator==(const TaskOutcome&, const TaskOutcome&) = default;

    Variant variant;
};

struct TaskStatus;

// Every status is a record; the alternatives keep the variants' order (index 0 to 5).
namespace status {

// A client edits the task; the edit ends by restoring the previous status.
struct Locked {
    // A named factory rather than a constructor: Locked(other_locked) would copy, not wrap.
    static Locked wrapping(TaskStatus previous);
    Locked(const Locked& other);
    Locked(Locked&&) noexcept = default;
    Locked& operator=(const Locked& other);
    Locked& operator=(Locked&&) noexcept = default;
    ~Locked();

    // Never null: a locked status always owns the status it will return to.
    std::unique_ptr<TaskStatus> previous_status;

    friend bool operator==(const Locked& a, const Locked& b);

  private:
    Locked() = default;
};

// Held back; with enqueue_at set, the task handler queues it once that time has come.
struct Stashed {
    std::optional<DateTime> enqueue_at;
    friend bool operator==(const Stashed&, const Stashed&) = default;
};

struct Queued {
    DateTime enqueued_at;
    friend bool operator==(const Queued&, const Queued&) = default;
};

struct Running {
    DateTime enqueued_at;
    DateTime start;
    friend bool operator==(const Running&, const Running&) = default;
};

struct Paused {
    DateTime enqueued_at;
    DateTime start;
    friend bool operator==(const Paused&, const Paused&) = default;
};

struct Done {
    DateTime enqueued_at;
    DateTime start;
    DateTime end;
    TaskOutcome result;
    friend bool operator==(const Done&, const Done&) = default;
};

}  // namespace status

// Where a task stands. Copies are deep: a Locked status copies its previous status with it.
// A default-constructed status is Stashed without a time, which holds the task back.
struct TaskStatus {
    using Locked = status::Locked;
    using Stashed = status::Stashed;
    using Queued = status::Queued;
    using Running = status::Running;
    using Paused = status::Paused;
    using Done = status::Done;

    using Variant = std::variant<Locked, Stashed, Queued, Running, Paused, Done>;

    TaskStatus() : variant(Stashed{}) {}

    // Only the alternatives themselves convert: a looser rule would let Locked's own copy
    // constructor consider a detour through TaskStatus.
    template <class T>
    requires(std::is_same_v<std::decay_t<T>, Locked> || std::is_same_v<std::decay_t<T>, Stashed> ||
             std::is_same_v<std::decay_t<T>, Queued> || std::is_same_v<std::decay_t<T>, Running> ||
             std::is_same_v<std::decay_t<T>, Paused> || std::is_same_v<std::decay_t<T>, Done>)
        TaskStatus(T&& alternative)
        : variant(std::forward<T>(alternative)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(variant);
    }

    friend bool operator==(const TaskStatus&, const TaskStatus&) = default;

    Variant variant;
};

inline TaskStatus clone_task_status(const TaskStatus& status) {
    return status;
}

// The variant names, in the order of the alternatives: the one list every text form uses.
inline constexpr std::array<std::string_view, 6> task_status_names = {
    "Locked", "Stashed", "Queued", "Running", "Paused", "Done"};
inline constexpr std::array<std::string_view, 6> task_outcome_names = {
    "Success", "Failed", "FailedToSpawn", "Killed", "Errored", "DependencyFailed"};

// Display text: the bare variant name ("Queued", "Failed", ...).
std::string_view format_task_status(const TaskStatus& status);
std::string_view format_task_outcome(const TaskOutcome& outcome);
inline std::string_view display_text(const TaskStatus& status) {
    return format_task_status(status);
}
inline std::string_view display_text(const TaskOutcome& outcome) {
    return format_task_outcome(outcome);
}

void write_debug(format::DebugWriter& w, const TaskStatus& status);
void write_debug(format::DebugWriter& w, const TaskOutcome& outcome);
std::string debug_task_status(const TaskStatus& status, bool multi_line = false);
std::string debug_task_outcome(const TaskOutcome& outcome, bool multi_line = false);

}  // namespace vemto_lib::task

template <>
struct fmt::formatter<vemto_lib::task::TaskStatus>
    : vemto_lib::format::DisplayFormatter<vemto_lib::task::TaskStatus> {};

template <>
struct fmt::formatter<vemto_lib::task::TaskOutcome>
    : vemto_lib::format::DisplayFormatter<vemto_lib::task::TaskOutcome> {};
