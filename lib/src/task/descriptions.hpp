/*
 * Describes each task type to the generic record library. variant_names gives an enumeration its
 * type name and one name per alternative. describe gives a record's name and its fields as member
 * pointers, some with a debug option. The debug writers and the fingerprint encoder in the
 * neighbouring files reach these overloads through a std::type_identity argument, so the field
 * lists here are the single place where a task type's members are enumerated for them.
 */
#pragma once

// The task model's records and enumerations, described once for every form they take.

#include "record/description.hpp"
#include "vemto_lib/task/state.hpp"

namespace vemto_lib::task {

using record::field;

// The template count is the number of alternatives; task_status_names must hold that many names.
// The six status records in the status namespace below are described one by one.
constexpr auto variant_names(std::type_identity<TaskStatus>) {
    return record::Variants<6>{"TaskStatus", task_status_names};
}

constexpr auto variant_names(std::type_identity<TaskOutcome>) {
    return record::Variants<6>{"TaskOutcome", task_outcome_names};
}

// A group's run state has three alternatives, so three names.
constexpr auto variant_names(std::type_identity<GroupRunState>) {
    return record::Variants<3>{"GroupRunState", group_run_state_names};
}

// In the order of the state file and the messages.
constexpr auto describe(std::type_identity<Task>) {
    // The record::Debug options shape only how a field shows in debug output. A field added to
    // Task must also be listed here, or every helper that walks the description will skip it.
    return record::describe_record(
        "Task", field("id", &Task::id),
        field("created_at", &Task::created_at, record::Debug::omitted),
        field("original_command", &Task::original_command), field("command", &Task::command),
        field("path", &Task::path), field("envs", &Task::envs, record::Debug::hidden),
        field("group", &Task::group), field("dependencies", &Task::dependencies),
        field("priority", &Task::priority, record::Debug::last), field("label", &Task::label),
        field("status", &Task::status));
}

// A group's fields are its run state and how many of its tasks may run at once.
constexpr auto describe(std::type_identity<Group>) {
    return record::describe_record("Group", field("status", &Group::status),
                                   field("parallel_tasks", &Group::parallel_tasks));
}

// The whole state is the task records and the groups they belong to.
constexpr auto describe(std::type_identity<State>) {
    return record::describe_record("State", field("tasks", &State::tasks),
                                   field("groups", &State::groups));
}

namespace status {

// previous_status is held behind a unique_ptr, so helpers walking this record reach the wrapped
// status through the pointer.
constexpr auto describe(std::type_identity<Locked>) {
    return record::describe_record("Locked", field("previous_status", &Locked::previous_status));
}

// The member here is enqueue_at, unlike enqueued_at in the records that follow; the described name
// follows the member.
constexpr auto describe(std::type_identity<Stashed>) {
    return record::describe_record("Stashed", field("enqueue_at", &Stashed::enqueue_at));
}

constexpr auto describe(std::type_identity<Queued>) {
    return record::describe_record("Queued", field("enqueued_at", &Queued::enqueued_at));
}

constexpr auto describe(std::type_identity<Running>) {
    return record::describe_record("Running", field("enqueued_at", &Running::enqueued_at),
                                   field("start", &Running::start));
}

constexpr auto describe(std::type_identity<Paused>) {
    return record::describe_record("Paused", field("enqueued_at", &Paused::enqueued_at),
                                   field("start", &Paused::start));
}

// Done is the only status carrying a TaskOutcome, in result.
constexpr auto describe(std::type_identity<Done>) {
    return record::describe_record("Done", field("enqueued_at", &Done::enqueued_at),
                                   field("start", &Done::start), field("end", &Done::end),
                                   field("result", &Done::result));
}

}  // namespace status
}  // namespace vemto_lib::task
