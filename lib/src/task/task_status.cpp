/*
 * The Locked status holds the status it replaced behind a unique_ptr. This file gives Locked deep
 * copying and value equality, since unique_ptr has neither. Name and debug text for TaskStatus and
 * TaskOutcome are forwarded to the record helpers.
 */
#include "vemto_lib/task/task_status.hpp"

#include "task/descriptions.hpp"

namespace vemto_lib::task {
namespace status {

// The previous status is moved onto the heap, which lets a Locked status sit inside the TaskStatus
// variant that contains it.
Locked Locked::wrapping(TaskStatus previous) {
    Locked locked;
    locked.previous_status = std::make_unique<TaskStatus>(std::move(previous));
    return locked;
}

// The copy constructor allocates a fresh copy of the pointee, so each Locked owns its own wrapped
// status.
Locked::Locked(const Locked& other)
    : previous_status(std::make_unique<TaskStatus>(*other.previous_status)) {}

Locked& Locked::operator=(const Locked& other) {
    // A self-assignment needs no new allocation.
    if (this != &other) {
        previous_status = std::make_unique<TaskStatus>(*other.previous_status);
    }
    return *this;
}

// Defaulted here, where TaskStatus is a complete type, as the unique_ptr's deleter requires.
Locked::~Locked() = default;

bool operator==(const Locked& a, const Locked& b) {
    // Compares the wrapped statuses, not the pointers.
    return *a.previous_status == *b.previous_status;
}

}  // namespace status

std::string_view format_task_status(const TaskStatus& status) {
    // Returns the name of the active alternative from the variant names in the descriptions.
    return record::variant_name(status);
}

std::string_view format_task_outcome(const TaskOutcome& outcome) {
    return record::variant_name(outcome);
}

void write_debug(format::DebugWriter& w, const TaskStatus& status) {
    record::write_enumeration_debug(w, status);
}

void write_debug(format::DebugWriter& w, const TaskOutcome& outcome) {
    record::write_enumeration_debug(w, outcome);
}

std::string debug_task_status(const TaskStatus& status, bool multi_line) {
    return format::debug_text(status, multi_line);
}

std::string debug_task_outcome(const TaskOutcome& outcome, bool multi_line) {
    return format::debug_text(outcome, multi_line);
}

}  // namespace vemto_lib::task
