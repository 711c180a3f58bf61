/*
 * Checks that encode_daemon_response and encode_status_response write the expected CBOR, and that
 * the debug printers show responses with sensitive values hidden. Expected bytes are built with
 * the test CBOR builder and compared byte for byte, so key order, integer forms and date-time text
 * are all pinned. sample_task and task_item supply one task and its expected encoding, and tests
 * vary only its status. A varied state checks that encoding a State directly, with or without a
 * reused buffer, gives the same bytes and debug text as a Status response built from its copy.
 */
#include "vemto_lib/message/response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cbor_builder.hpp"
#include "vemto_lib/error/library_error.hpp"

namespace vemto_lib::message {
namespace {

namespace build = vemto_test::cbor;
using build::Item;
using D = DaemonResponse;
using task::TaskOutcome;
using task::TaskStatus;

// Fixed day, minute 7 and second 8. The hour, nanoseconds and offset in seconds vary, and the
// result is dereferenced unchecked.
time::DateTime at(int hour, std::uint32_t nanos = 0, std::int32_t offset = 0) {
    return *time::DateTime::from_local(2024, 5, 6, hour, 7, 8, nanos, offset);
}

// A task with one env value that must never appear in debug output, a negative priority, and a
// dependency of 300, which needs more than one byte to encode. Only the status changes between
// uses.
task::Task sample_task(TaskStatus status) {
    task::Task task;
    task.id = 3;
    task.created_at = at(1);
    task.original_command = "ls";
    task.command = "ls -la";
    task.path = "/tmp";
    task.envs = {{"TOKEN", "s3cret"}};
    task.group = "default";
    task.dependencies = {1, 300};
    task.priority = -1;
    task.status = std::move(status);
    return task;
}

// The encoding expected for sample_task, in the order the encoder writes the fields. created_at is
// written with Z for offset 0, and the absent label is written as null.
Item task_item(const Item& status) {
    return build::map({{"id", 3},
                       {"created_at", "2024-05-06T01:07:08Z"},
                       {"original_command", "ls"},
                       {"command", "ls -la"},
                       {"path", "/tmp"},
                       {"envs", build::map({{"TOKEN", "s3cret"}})},
                       {"group", "default"},
                       {"dependencies", build::array({1, 300})},
                       {"priority", -1},
                       {"label", build::null()},
                       {"status", status}});
}

// The expected encoding of the Queued status at hour 1, reused inside task_item.
const Item queued_item =
    build::map({{"Queued", build::map({{"enqueued_at", "2024-05-06T01:07:08Z"}})}});

// A failed encoding records a test failure and yields no bytes, so the comparison that follows
// also fails instead of throwing.
std::vector<std::uint8_t> encoded(const DaemonResponse& response) {
    auto bytes = encode_daemon_response(response);
    EXPECT_TRUE(bytes);
    return bytes.value_or(std::vector<std::uint8_t>{});
}

TEST(DaemonResponseEncoding, WritesEveryKind) {
    task::State state;
    state.tasks.emplace(3, sample_task(TaskStatus::Queued{at(1)}));
    // The groups are listed as default, B, a, but groups_item expects B, a, default, the byte
    // order of the names.
    state.groups = {{"default", {task::GroupRunState::Running, 1}},
                    {"B", {task::GroupRunState::Reset, 0}},
                    {"a", {task::GroupRunState::Paused, 25}}};
    const Item groups_item =
        build::map({{"B", build::map({{"status", "Reset"}, {"parallel_tasks", 0}})},
                    {"a", build::map({{"status", "Paused"}, {"parallel_tasks", 25}})},
                    {"default", build::map({{"status", "Running"}, {"parallel_tasks", 1}})}});
    // Close is written as a bare string, while every other kind becomes a one-entry map from its
    // name to its payload. Tasks, logs and streams are keyed by integer ids. Log output bytes
    // become an array of integers, and absent output becomes null.
    const std::pair<DaemonResponse, Item> cases[] = {
        {D{D::Close{}}, build::hex("65 436c6f7365")},
        {create_success_response("ok"), build::map({{"Success", "ok"}})},
        {create_failure_response(""), build::map({{"Failure", ""}})},
        {D{D::AddedTask{{7, {}, true}}},
         build::map({{"AddedTask", build::map({{"task_id", 7},
                                               {"enqueue_at", build::null()},
                                               {"group_is_paused", build::boolean(true)}})}})},
        {D{D::Edit{{{2, "ls", "/", {}, -3}, {3, "x", "/y", "l", 500}}}},
         build::map({{"Edit", build::array({build::map({{"id", 2},
                                                        {"command", "ls"},
                                                        {"path", "/"},
                                                        {"label", build::null()},
                                                        {"priority", -3}}),
                                            build::map({{"id", 3},
                                                        {"command", "x"},
                                                        {"path", "/y"},
                                                        {"label", "l"},
                                                        {"priority", 500}})})}})},
        {D{D::Status{state}},
         build::map({{"Status", build::map({{"tasks", build::map({{3, task_item(queued_item)}})},
                                            {"groups", groups_item}})}})},
        {D{D::Group{{state.groups}}},
         build::map({{"Group", build::map({{"groups", groups_item}})}})},
        {D{D::Log{
             {{3,
               {sample_task(TaskStatus::Queued{at(1)}), true, std::vector<std::uint8_t>{0, 255}}},
              {30, {sample_task(TaskStatus::Queued{at(1)}), false, std::nullopt}}}}},
         build::map(
             {{"Log", build::map({{3, build::map({{"task", task_item(queued_item)},
                                                  {"output_complete", build::boolean(true)},
                                                  {"output", build::array({0, 255})}})},
                                  {30, build::map({{"task", task_item(queued_item)},
                                                   {"output_complete", build::boolean(false)},
                                                   {"output", build::null()}})}})}})},
        {D{D::Stream{{{{2, "a\n"}, {10, ""}}}}},
         build::map({{"Stream", build::map({{"logs", build::map({{2, "a\n"}, {10, ""}})}})}})},
    };
    // On a mismatch the debug form names the response that was encoded.
    for (const auto& [response, expected] : cases) {
        EXPECT_EQ(encoded(response), expected.bytes) << debug_daemon_response(response);
    }
}

// Each status and outcome is checked inside a full Status response, one task at a time.
TEST(DaemonResponseEncoding, WritesEveryTaskStatusAndOutcome) {
    const Item times =
        build::map({{"enqueued_at", "2024-05-06T01:07:08Z"}, {"start", "2024-05-06T02:07:08Z"}});
    const auto done = [](const Item& result) {
        return build::map({{"Done", build::map({{"enqueued_at", "2024-05-06T01:07:08Z"},
                                                {"start", "2024-05-06T02:07:08Z"},
                                                {"end", "2024-05-06T03:07:08Z"},
                                                {"result", result}})}});
    };
    // Every Done case shares the same three times, so only the outcome differs.
    const auto done_status = [](TaskOutcome outcome) {
        return TaskStatus(TaskStatus::Done{at(1), at(2), at(3), std::move(outcome)});
    };
    // Locked nests the status it wraps under previous_status. Stashed writes null for a missing
    // enqueue_at. Running and Paused share the same fields. Failed carries its exit code,
    // including negative ones. Outcomes without data are written as bare strings.
    const std::pair<TaskStatus, Item> cases[] = {
        {TaskStatus::Locked::wrapping(TaskStatus::Queued{at(1)}),
         build::map({{"Locked", build::map({{"previous_status", queued_item}})}})},
        {TaskStatus::Stashed{},
         build::map({{"Stashed", build::map({{"enqueue_at", build::null()}})}})},
        {TaskStatus::Stashed{at(4)},
         build::map({{"Stashed", build::map({{"enqueue_at", "2024-05-06T04:07:08Z"}})}})},
        {TaskStatus::Running{at(1), at(2)}, build::map({{"Running", times}})},
        {TaskStatus::Paused{at(1), at(2)}, build::map({{"Paused", times}})},
        {done_status(TaskOutcome::Success{}), done("Success")},
        {done_status(TaskOutcome::Failed{1}), done(build::map({{"Failed", 1}}))},
        {done_status(TaskOutcome::Failed{-1}), done(build::map({{"Failed", build::hex("20")}}))},
        {done_status(TaskOutcome::FailedToSpawn{"no sh"}),
         done(build::map({{"FailedToSpawn", "no sh"}}))},
        {done_status(TaskOutcome::Killed{}), done("Killed")},
        {done_status(TaskOutcome::Errored{}), done("Errored")},
        {done_status(TaskOutcome::DependencyFailed{}), done("DependencyFailed")},
    };
    // A fresh state holds only this task, and its empty groups are written as an empty map.
    for (const auto& [status, expected] : cases) {
        task::State state;
        state.tasks.emplace(3, sample_task(status));
        EXPECT_EQ(
            encoded(D{D::Status{state}}),
            build::map({{"Status", build::map({{"tasks", build::map({{3, task_item(expected)}})},
                                               {"groups", build::map({})}})}})
                .bytes)
            << task::debug_task_status(status);
    }
}

// The fraction keeps whole groups of three digits, as few as are exact: 500,000,000 ns gives .500,
// 1,000 gives .000001, and 123,456,789 needs all nine digits. An offset of 0 is written as Z, 3600
// seconds as +01:00, and -(5·3600 + 30·60) = -19800 seconds as -05:30. An empty optional becomes
// null.
TEST(DaemonResponseEncoding, WritesDateTimesInTheirShortestExactForm) {
    const std::pair<std::optional<time::DateTime>, Item> cases[] = {
        {at(1), "2024-05-06T01:07:08Z"},
        {at(1, 500'000'000), "2024-05-06T01:07:08.500Z"},
        {at(1, 120'000'000), "2024-05-06T01:07:08.120Z"},
        {at(1, 1'000), "2024-05-06T01:07:08.000001Z"},
        {at(1, 123'456'789), "2024-05-06T01:07:08.123456789Z"},
        {at(1, 0, 3600), "2024-05-06T01:07:08+01:00"},
        {at(1, 10'000'000, -(5 * 3600 + 30 * 60)), "2024-05-06T01:07:08.010-05:30"},
        {std::nullopt, build::null()},
    };
    for (const auto& [enqueue_at, expected] : cases) {
        EXPECT_EQ(
            encoded(D{D::AddedTask{{1, enqueue_at, false}}}),
            build::map({{"AddedTask", build::map({{"task_id", 1},
                                                  {"enqueue_at", expected},
                                                  {"group_is_paused", build::boolean(false)}})}})
                .bytes);
    }
}

// A path holding the byte 0xFF is not UTF-8, and each of the three encoding routes must refuse it
// with the same error text.
TEST(DaemonResponseEncoding, RefusesPathsThatAreNotUtf8) {
    auto task = sample_task(TaskStatus::Stashed{});
    task.path = "/tmp/\xff";
    task::State state;
    state.tasks.emplace(3, task);
    for (const auto& bytes : {encode_daemon_response(D{D::Status{state}}),
                              encode_daemon_response(D{D::Edit{{build_editable_task(task)}}}),
                              encode_status_response(state)}) {
        ASSERT_FALSE(bytes);
        EXPECT_EQ(cbor::error_text(bytes.error()),
                  "Value(\"path contains invalid UTF-8 characters\")");
    }
}

// A state with every status and outcome, several groups, and values of every length class.
task::State varied_state() {
    const TaskStatus statuses[] = {
        TaskStatus::Queued{at(1, 123'000'000)},
        TaskStatus::Stashed{},
        TaskStatus::Stashed{at(4, 0, 3600)},
        TaskStatus::Locked::wrapping(TaskStatus::Stashed{at(5)}),
        TaskStatus::Running{at(1), at(2, 1'000)},
        TaskStatus::Paused{at(1), at(2, 0, -(5 * 3600 + 30 * 60))},
        TaskStatus::Done{at(1), at(2), at(3, 999'999'999), TaskOutcome::Success{}},
        TaskStatus::Done{at(1), at(2), at(3), TaskOutcome::Failed{-70000}},
        TaskStatus::Done{at(1), at(2), at(3), TaskOutcome::FailedToSpawn{"no such file"}},
        TaskStatus::Done{at(1), at(2), at(3), TaskOutcome::Killed{}},
        TaskStatus::Done{at(1), at(2), at(3), TaskOutcome::Errored{}},
        TaskStatus::Done{at(1), at(2), at(3), TaskOutcome::DependencyFailed{}},
    };
    task::State state;
    state.groups = {{"default", {task::GroupRunState::Running, 1}},
                    {"b\u00e9", {task::GroupRunState::Paused, 300}},
                    {"reset", {task::GroupRunState::Reset, 0}}};
    // id runs from 0 to 11, so the task ids are id·id·1000 (0, 1000, 4000, …), commands are id·40
    // characters long, labels alternate, there are id copies of id as dependencies, and priorities
    // run from -300 to 800. Every task also gets a 70,000-character env value.
    std::uint64_t id = 0;
    for (const auto& status : statuses) {
        auto task = sample_task(status);
        task.id = id * id * 1000;
        task.original_command = std::string(id * 40, 'c');
        task.envs.emplace("LONG", std::string(70'000, 'v'));
        task.label = id % 2 == 0 ? std::optional<std::string>("label") : std::nullopt;
        task.dependencies.assign(id, id);
        task.priority = static_cast<std::int32_t>(id) * 100 - 300;
        state.tasks.emplace(task.id, std::move(task));
        ++id;
    }
    return state;
}

// Both an empty state and the varied state must encode and print the same whether or not they are
// wrapped in a Status response.
TEST(StatusResponseOfAKeptState, IsTheStatusResponseOfItsCopy) {
    for (const task::State& state : {task::State{}, varied_state()}) {
        const D copied{D::Status{task::clone_state(state)}};
        EXPECT_EQ(encode_status_response(state), encode_daemon_response(copied));
        // A buffer kept from an earlier answer lends its room, never its bytes.
        for (std::size_t kept : {10, 1'000'000}) {
            // Buffers of 10 and 1,000,000 bytes, shorter and longer than the output, filled with
            // 0xAB, must change nothing in the result.
            EXPECT_EQ(encode_status_response(state, std::vector<std::uint8_t>(kept, 0xAB)),
                      encode_daemon_response(copied));
        }
        // The debug text must match as well, not only the bytes.
        EXPECT_EQ(debug_status_response(state), debug_daemon_response(copied));
    }
}

// Each kind is compared whole, and the env value and created_at must never appear.
TEST(DaemonResponseDebugForm, ShowsEachKindWithSecretsHidden) {
    const auto task = sample_task(TaskStatus::Queued{at(1)});
    const std::pair<DaemonResponse, std::string> cases[] = {
        {D{D::Close{}}, "Close"},
        {create_success_response("ok \"quoted\""), R"(Success("ok \"quoted\""))"},
        {create_failure_response("line\nbreak"), R"(Failure("line\nbreak"))"},
        {D{D::AddedTask{{7, at(1), true}}},
         "AddedTask(AddedTaskResponse { task_id: 7, enqueue_at: Some(2024-05-06T01:07:08+00:00), "
         "group_is_paused: true })"},
        {D{D::Edit{{build_editable_task(task)}}},
         "Edit([EditableTask { id: 3, original_command: \"ls\", path: \"/tmp\", label: None, "
         "priority: -1 }])"},
        {D{D::Group{{{{"default", {task::GroupRunState::Paused, 2}}}}}},
         "Group(GroupResponse { groups: {\"default\": Group { status: Paused, parallel_tasks: 2 "
         "}} })"},
        {D{D::Stream{{{{2, "out\n"}}}}}, R"(Stream(StreamResponse { logs: {2: "out\n"} }))"},
        {D{D::Status{{{{3, task}}, {}}}},
         "Status(State { tasks: {3: " + task::debug_task(task) + "}, groups: {} })"},
        {D{D::Log{{{3, {task, true, std::vector<std::uint8_t>{1, 2}}}}}},
         "Log({3: TaskLogResponse { task: " + task::debug_task(task) +
             ", output_complete: true, output: \"hidden\" }})"},
        {D{D::Log{{{3, {task, false, std::nullopt}}}}},
         "Log({3: TaskLogResponse { task: " + task::debug_task(task) +
             ", output_complete: false, output: \"hidden\" }})"},
    };
    // Beyond the exact text, these searches catch the env value or created_at showing up in any
    // case.
    for (const auto& [response, text] : cases) {
        const auto debug = debug_daemon_response(response);
        EXPECT_EQ(debug, text);
        EXPECT_EQ(debug.find("s3cret"), std::string::npos);
        EXPECT_EQ(debug.find("created_at"), std::string::npos);
    }
}

// A successful save gives no response. A failed one becomes a Failure whose text is a fixed prefix
// followed by the error's own text.
TEST(DaemonResponseConstructors, SaveFailuresBecomeFailures) {
    const std::expected<void, error::LibraryError> saved;
    EXPECT_EQ(save_state_failure_response(saved), std::nullopt);
    const std::expected<void, error::LibraryError> failed =
        std::unexpected(error::LibraryError::Generic{"disk full"});
    EXPECT_EQ(save_state_failure_response(failed),
              create_failure_response(
                  "Failed to save state. This is a bug: Some error occurred. disk full"));
}

}  // namespace
}  // namespace vemto_lib::message
