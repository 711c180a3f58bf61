/*
 * Tests the display and debug texts of TaskStatus, TaskOutcome, Task and State, along with
 * create_task and the deep-copy helpers. Display text is the variant name alone and honors fmt
 * width, alignment and precision. Debug texts are nested "Name { field: value }" dumps with
 * escaped strings and full date-times including their offset.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "vemto_lib/task/state.hpp"

namespace vemto_lib::task {
namespace {

// Every time falls on 2024-05-06 at hh:07:08; the offset defaults to +01:00 so the printed offsets
// can be checked.
DateTime at(int hour, std::uint32_t nanos = 0, std::int32_t offset = 3600) {
    return *DateTime::from_local(2024, 5, 6, hour, 7, 8, nanos, offset);
}

using S = TaskStatus;
using O = TaskOutcome;

TEST(TaskStatus, DisplayAndDebugTexts) {
    struct Case {
        TaskStatus status;
        const char* display;
        std::string debug;
    };
    const std::vector<Case> cases = {
        {S::Locked::wrapping(S::Stashed{at(1)}), "Locked",
         "Locked { previous_status: Stashed { enqueue_at: Some(2024-05-06T01:07:08+01:00) } }"},
        {S::Locked::wrapping(S::Locked::wrapping(S::Stashed{})), "Locked",
         "Locked { previous_status: Locked { previous_status: Stashed { enqueue_at: None } } }"},
        {S::Queued{at(1, 5'000'000, 0)}, "Queued",
         "Queued { enqueued_at: 2024-05-06T01:07:08.005+00:00 }"},
        {S::Running{at(1), at(2)}, "Running",
         "Running { enqueued_at: 2024-05-06T01:07:08+01:00, start: 2024-05-06T02:07:08+01:00 }"},
        {S::Paused{at(1), at(2, 1)}, "Paused",
         "Paused { enqueued_at: 2024-05-06T01:07:08+01:00, start: "
         "2024-05-06T02:07:08.000000001+01:00 }"},
        {S::Done{at(1), at(2), at(3), O::Failed{3}}, "Done",
         "Done { enqueued_at: 2024-05-06T01:07:08+01:00, start: 2024-05-06T02:07:08+01:00, end: "
         "2024-05-06T03:07:08+01:00, result: Failed(3) }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmt::format("{}", c.status), c.display);
        EXPECT_EQ(debug_task_status(c.status), c.debug);
    }
    // "Queued" is six characters, so centering in width 10 puts two spaces on each side.
    EXPECT_EQ(fmt::format("|{:^10}|", TaskStatus(S::Queued{})), "|  Queued  |");
}

TEST(TaskOutcome, DisplayAndDebugTexts) {
    struct Case {
        TaskOutcome outcome;
        const char* display;
        const char* debug;
    };
    const std::vector<Case> cases = {
        {O::Success{}, "Success", "Success"},
        {O::Failed{-2}, "Failed", "Failed(-2)"},
        {O::FailedToSpawn{"no \"sh\"\n"}, "FailedToSpawn", R"(FailedToSpawn("no \"sh\"\n"))"},
        {O::Killed{}, "Killed", "Killed"},
        {O::Errored{}, "Errored", "Errored"},
        {O::DependencyFailed{}, "DependencyFailed", "DependencyFailed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmt::format("{}", c.outcome), c.display);
        EXPECT_EQ(debug_task_outcome(c.outcome), c.debug);
    }
    // Precision 4 cuts "Success" to "Succ", which is then right-aligned in width 8 behind four
    // spaces.
    EXPECT_EQ(fmt::format("{:>8.4}", TaskOutcome(O::Success{})), "    Succ");
}

// create_task takes original command, path, envs, group, status, dependencies, priority and label
// in that order. The id and command are then overwritten so the debug text shows the two commands
// differ.
Task sample_task() {
    Task task = create_task("echo \"$SECRET\"\tdone", "/tmp/a b", {{"SECRET", "hunter2"}},
                            "default", S::Queued{at(1)}, {1, 2}, -3, "l\\x");
    task.id = 4;
    task.command = "expanded";
    return task;
}

// The debug text leaves out created_at and prints envs as "hidden"; quotes, tabs and backslashes
// in strings are escaped.
TEST(Task, DebugTextHidesEnvironmentAndCreationTime) {
    Task task = sample_task();
    const std::string expected =
        R"(Task { id: 4, original_command: "echo \"$SECRET\"\tdone", command: "expanded", )"
        R"(path: "/tmp/a b", envs: "hidden", group: "default", dependencies: [1, 2], )"
        R"(label: Some("l\\x"), status: Queued { enqueued_at: 2024-05-06T01:07:08+01:00 }, )"
        R"(priority: -3 })";
    EXPECT_EQ(debug_task(task), expected);
    task.label.reset();
    // Clearing envs and moving the creation time to hour 9 checks that "hidden" is printed even
    // for empty envs and that no creation time appears.
    task.envs.clear();
    task.created_at = at(9);
    EXPECT_NE(debug_task(task).find("label: None"), std::string::npos);
    EXPECT_NE(debug_task(task).find(R"(envs: "hidden")"), std::string::npos);
    EXPECT_EQ(debug_task(task).find("hunter2"), std::string::npos);
    EXPECT_EQ(debug_task(task).find("09:07"), std::string::npos);
}

// A new task gets id 0, both commands equal to the input, and a creation time between the two
// now() calls.
TEST(Task, CreateTaskTakesTheCommandTwiceAndIsStampedNow) {
    const auto before = DateTime::now();
    const Task task = create_task("ls", "/", {}, "g", S::Stashed{}, {}, 0, std::nullopt);
    const auto after = DateTime::now();
    EXPECT_EQ(task.original_command, "ls");
    EXPECT_EQ(task.command, "ls");
    EXPECT_EQ(task.id, 0u);
    EXPECT_EQ(task.group, "g");
    EXPECT_LE(before, task.created_at);
    EXPECT_LE(task.created_at, after);
}

// clone_task_status must give the copy its own wrapped status, so editing the copy's inner Stashed
// time leaves the original at hour 1. Equality compares the wrapped contents, not pointers: equal
// before the edit, unequal after.
TEST(TaskStatus, CopiesOfLockedStatusesAreDeep) {
    const TaskStatus original = S::Locked::wrapping(S::Stashed{at(1)});
    TaskStatus copy = clone_task_status(original);
    EXPECT_EQ(copy, original);
    auto& locked = std::get<S::Locked>(copy.variant);
    EXPECT_NE(locked.previous_status.get(),
              std::get<S::Locked>(original.variant).previous_status.get());
    std::get<S::Stashed>(locked.previous_status->variant).enqueue_at = at(5);
    EXPECT_EQ(std::get<S::Stashed>(std::get<S::Locked>(original.variant).previous_status->variant)
                  .enqueue_at,
              at(1));
    EXPECT_NE(copy, original);
}

// Group keys print in byte order: "B" before "a", and "a\"b" before "ab" because the quote byte
// sorts below 'b'. clone_state copies tasks and groups, so changing the copy's env or erasing one
// of its groups leaves the original as it was.
TEST(State, DebugTextAndDeepCopy) {
    State state;
    EXPECT_EQ(debug_state(state), "State { tasks: {}, groups: {} }");

    state.groups["a"] = Group{GroupRunState::Paused, 0};
    state.groups["B"] = Group{GroupRunState::Reset, 2};
    state.groups["ab"] = Group{};
    state.groups["a\"b"] = Group{};
    EXPECT_EQ(debug_state(state),
              R"(State { tasks: {}, groups: {"B": Group { status: Reset, parallel_tasks: 2 }, )"
              R"("a": Group { status: Paused, parallel_tasks: 0 }, )"
              R"("a\"b": Group { status: Running, parallel_tasks: 1 }, )"
              R"("ab": Group { status: Running, parallel_tasks: 1 }} })");

    state.tasks[4] = sample_task();
    State copy = clone_state(state);
    EXPECT_EQ(copy, state);
    copy.tasks[4].envs["SECRET"] = "changed";
    copy.groups.erase("a");
    EXPECT_EQ(state.tasks[4].envs["SECRET"], "hunter2");
    EXPECT_TRUE(state.groups.contains("a"));
}

// Names sort by raw bytes: the empty name first, upper case before lower case, and 0x7f and
// multi-byte names after all ASCII letters.
TEST(State, GroupNamesWalkInByteOrder) {
    State state;
    for (const char* name : {"ab", "\xc3\xa9", "a", "B", "\x7f", ""}) {
        state.groups[name] = Group{};
    }
    std::vector<std::string> order;
    for (const auto& [name, group] : state.groups) {
        order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "ab", "\x7f", "\xc3\xa9"}));
}

// The multi-line form indents each level by four spaces and ends every field and entry with a
// comma.
TEST(State, MultiLineDebugText) {
    State state;
    state.groups["default"] = Group{};
    EXPECT_EQ(debug_state(state, true),
              "State {\n"
              "    tasks: {},\n"
              "    groups: {\n"
              "        \"default\": Group {\n"
              "            status: Running,\n"
              "            parallel_tasks: 1,\n"
              "        },\n"
              "    },\n"
              "}");
}

}  // namespace
}  // namespace vemto_lib::task
