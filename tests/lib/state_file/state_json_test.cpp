/*
 * Tests the JSON writer and reader of the saved task state. Writer tests compare exact text for
 * whole documents and for each status form, and round-trip tests check that reading written text
 * gives back an equal state that writes the same bytes again. Reader tests build small documents
 * with with_task, task_json and status_of and pass them through outcome_of. outcome_of reduces
 * each read to an error text, the re-written document, or "key:id:label:" followed by the
 * re-written status. The StateJson fixture pins the process time zone to UTC so read times come
 * back with a Z offset; the last test uses a zone two hours east instead.
 */
#include "vemto_lib/state_file/state_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/time_zone.hpp"

namespace {

using namespace vemto_lib::task;
using vemto_lib::json::format_read_error;
using vemto_lib::state_file::read_state_json;
using vemto_lib::state_file::write_state_json;
using vemto_lib::time::DateTime;

// Offset is in seconds east of UTC; the result is unwrapped with value(), so fields that
// from_local rejects stop the test instead of producing a date.
DateTime at(int year, int month, int day, int hour, int minute, int second,
            std::uint32_t nanosecond = 0, std::int32_t offset = 0) {
    return DateTime::from_local(year, month, day, hour, minute, second, nanosecond, offset).value();
}

// The smallest state the writer emits: a single "default" group with Group's defaults, which write
// as status Running and parallel_tasks 1.
State fresh_state() {
    State state;
    state.groups["default"] = Group{};
    return state;
}

// Label is left absent and priority at its default, so only id and status vary between tasks built
// here.
Task plain_task(TaskId id, TaskStatus status) {
    Task task;
    task.id = id;
    task.created_at = at(2025, 1, 1, 0, 0, 0);
    task.original_command = "ls";
    task.command = "ls";
    task.path = "/tmp";
    task.group = "default";
    task.status = std::move(status);
    return task;
}

// Unwraps the writer's result, so a writer error fails the calling test instead of yielding text.
std::string written(const State& state) {
    return write_state_json(state).value();
}

// Reading and writing run in UTC unless a test says otherwise, so texts read back unchanged.
class StateJson : public testing::Test {
  protected:
    // "UTC0" is a POSIX TZ text for a zone with zero offset and no daylight saving.
    vemto_test::ScopedTimeZone zone_{"UTC0"};
};

// Pins how fractions are trimmed: 589793200 ns keeps all nine digits, 600000000 becomes .600, 0
// drops the fraction, and 250500000 becomes .250500, so the fraction is cut in groups of three
// digits. An offset of 3600 seconds prints as +01:00, and the path's backslashes are doubled by
// JSON escaping.
TEST_F(StateJson, WritesTheWorkedExampleByteForByte) {
    const std::int32_t east_one_hour = 3600;
    Task task;
    task.id = 3;
    task.created_at = at(2025, 3, 14, 9, 26, 53, 589793200, east_one_hour);
    task.original_command = "echo hello";
    task.command = "echo hello";
    task.path = "C:\\projects\\site";
    task.envs = {{"RELEASE", "1"}};
    task.group = "default";
    task.dependencies = {1, 2};
    task.priority = 0;
    task.label = "nightly";
    task.status = TaskStatus::Done{at(2025, 3, 14, 9, 26, 53, 600000000, east_one_hour),
                                   at(2025, 3, 14, 9, 27, 0, 0, east_one_hour),
                                   at(2025, 3, 14, 9, 27, 1, 250500000, east_one_hour),
                                   TaskOutcome::Failed{2}};
    State state = fresh_state();
    state.tasks[3] = task;
    EXPECT_EQ(
        written(state),
        R"({"tasks":{"3":{"id":3,"created_at":"2025-03-14T09:26:53.589793200+01:00",)"
        R"("original_command":"echo hello","command":"echo hello","path":"C:\\projects\\site",)"
        R"("envs":{"RELEASE":"1"},"group":"default","dependencies":[1,2],"priority":0,)"
        R"("label":"nightly","status":{"Done":{"enqueued_at":"2025-03-14T09:26:53.600+01:00",)"
        R"("start":"2025-03-14T09:27:00+01:00","end":"2025-03-14T09:27:01.250500+01:00",)"
        R"("result":{"Failed":2}}}}},"groups":{"default":{"status":"Running","parallel_tasks":1}}})");
}

// A Locked status writes its wrapped status under previous_status, and a Stashed status without a
// time writes enqueue_at as null.
TEST_F(StateJson, WritesFreshStateAndEveryStatusForm) {
    EXPECT_EQ(written(fresh_state()),
              R"({"tasks":{},"groups":{"default":{"status":"Running","parallel_tasks":1}}})");

    const DateTime t = at(2025, 1, 1, 0, 0, 0, 120000000);
    const struct {
        TaskStatus status;
        std::string json;
    } cases[] = {
        {TaskStatus::Locked::wrapping(TaskStatus::Stashed{}),
         R"({"Locked":{"previous_status":{"Stashed":{"enqueue_at":null}}}})"},
        {TaskStatus::Stashed{at(2025, 1, 1, 0, 0, 0, 120001000)},
         R"({"Stashed":{"enqueue_at":"2025-01-01T00:00:00.120001Z"}})"},
        {TaskStatus::Queued{at(2025, 1, 1, 0, 0, 0, 1)},
         R"({"Queued":{"enqueued_at":"2025-01-01T00:00:00.000000001Z"}})"},
        {TaskStatus::Running{t, t},
         R"({"Running":{"enqueued_at":"2025-01-01T00:00:00.120Z","start":"2025-01-01T00:00:00.120Z"}})"},
        {TaskStatus::Paused{t, t},
         R"({"Paused":{"enqueued_at":"2025-01-01T00:00:00.120Z","start":"2025-01-01T00:00:00.120Z"}})"},
        {TaskStatus::Done{t, t, t, TaskOutcome::Success{}},
         R"({"Done":{"enqueued_at":"2025-01-01T00:00:00.120Z","start":"2025-01-01T00:00:00.120Z",)"
         R"("end":"2025-01-01T00:00:00.120Z","result":"Success"}})"},
        {TaskStatus::Done{t, t, t, TaskOutcome::FailedToSpawn{"no \"sh\""}},
         R"({"Done":{"enqueued_at":"2025-01-01T00:00:00.120Z","start":"2025-01-01T00:00:00.120Z",)"
         R"("end":"2025-01-01T00:00:00.120Z","result":{"FailedToSpawn":"no \"sh\""}}})"},
    };
    for (const auto& test : cases) {
        std::string out;
        vemto_lib::state_file::write_task_status_json(out, test.status);
        EXPECT_EQ(out, test.json);
    }
    // The outcomes without data must be written as bare strings equal to their display text from
    // format_task_outcome, so the writer and the display text stay in step.
    for (const TaskOutcome& outcome :
         {TaskOutcome(TaskOutcome::Killed{}), TaskOutcome(TaskOutcome::Errored{}),
          TaskOutcome(TaskOutcome::DependencyFailed{})}) {
        std::string out;
        vemto_lib::state_file::write_task_status_json(out, TaskStatus::Done{t, t, t, outcome});
        EXPECT_NE(out.find(fmt::format("\"result\":\"{}\"", format_task_outcome(outcome))),
                  std::string::npos);
    }
}

// Covers the largest u64 as map key, id, dependency and group limit, and the smallest i32 as
// priority; none may lose digits or go through floating point, and the document must still read
// back equal.
TEST_F(StateJson, EscapesTextsAndKeepsExtremeNumbers) {
    State state = fresh_state();
    Task task = plain_task(18446744073709551615u, TaskStatus::Stashed{});
    task.command = std::string("a\tb\"c\x01", 6);
    task.label = "gr\xC3\xBCn";
    task.priority = -2147483648;
    task.dependencies = {18446744073709551615u};
    state.tasks[task.id] = task;
    state.groups["default"].parallel_tasks = 18446744073709551615u;
    const std::string json = written(state);
    EXPECT_NE(json.find(R"("command":"a\tb\"c\u0001")"), std::string::npos);
    EXPECT_NE(json.find("\"label\":\"gr\xC3\xBCn\""), std::string::npos);
    EXPECT_NE(json.find(R"({"18446744073709551615":{"id":18446744073709551615,)"),
              std::string::npos);
    EXPECT_NE(json.find(R"("priority":-2147483648)"), std::string::npos);
    EXPECT_EQ(read_state_json(json), state);
}

// A path byte that is not valid UTF-8 makes write_state_json return an error value with this
// message instead of text.
TEST_F(StateJson, PathThatIsNotUtf8CannotBeWritten) {
    State state = fresh_state();
    Task task = plain_task(1, TaskStatus::Stashed{});
    task.path = "/tmp/\xFF";
    state.tasks[1] = task;
    const auto json = write_state_json(state);
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error(), "path contains invalid UTF-8 characters");
}

// Round-trips a leap-day time with the largest nanosecond value, a doubly locked status, Paused
// and Reset groups with limits 0 and 7, environment values that are empty or hold a quote and a
// backslash, and dependencies in the unsorted order {0, 5, 2}.
TEST_F(StateJson, EveryStateReadsBackUnchanged) {
    const DateTime t = at(2024, 2, 29, 23, 59, 59, 999999999);
    State state = fresh_state();
    state.groups["B"] = Group{GroupRunState::Paused, 0};
    state.groups["a"] = Group{GroupRunState::Reset, 7};
    state.tasks[0] = plain_task(
        0, TaskStatus::Locked::wrapping(TaskStatus::Locked::wrapping(TaskStatus::Queued{t})));
    state.tasks[1] = plain_task(1, TaskStatus::Stashed{t});
    state.tasks[2] = plain_task(2, TaskStatus::Running{t, t});
    state.tasks[5] = plain_task(5, TaskStatus::Paused{t, t});
    state.tasks[9] = plain_task(9, TaskStatus::Done{t, t, t, TaskOutcome::Failed{-5}});
    state.tasks[9].envs = {{"PATH", "/bin"}, {"EMPTY", ""}, {"QUOTE", "\"\\"}};
    state.tasks[9].dependencies = {0, 5, 2};
    state.tasks[9].group = "a";
    const std::string json = written(state);
    const auto read = read_state_json(json);
    ASSERT_TRUE(read.has_value()) << format_read_error(read.error());
    EXPECT_EQ(*read, state);
    // Writing the state that was read must give the same bytes, so neither direction reorders or
    // reformats anything.
    EXPECT_EQ(written(*read), json);
}

// A document whose only task is `task` and whose only group is default.
std::string with_task(std::string_view task, std::string_view key = "1") {
    // Doubled braces are fmt escapes for literal braces; the key defaults to "1" to match the id
    // in task_json.
    return fmt::format(
        R"({{"tasks":{{"{}":{}}},"groups":{{"default":{{"status":"Running","parallel_tasks":1}}}}}})",
        key, task);
}

// A task object of a queued task, with `extra` members before its status.
std::string task_json(
    std::string_view extra = "",
    std::string_view status = R"({"Queued":{"enqueued_at":"2025-01-01T00:00:00Z"}})") {
    // With no extra text the single comma separates priority from status; otherwise extra gets a
    // comma on each side, so "label":null gives ...,"priority":0,"label":null,"status":....
    return fmt::format(
        R"({{"id":1,"created_at":"2025-01-01T00:00:00Z","original_command":"ls","command":"ls",)"
        R"("path":"/tmp","envs":{{}},"group":"default","dependencies":[],"priority":0{}"status":{}}})",
        extra.empty() ? "," : fmt::format(",{},", extra), status);
}

// Builds a whole document whose single task 1 carries the given status text.
std::string status_of(std::string_view status) {
    return with_task(task_json("", status));
}

// What reading gives: the status of task 1 re-written, the whole document, or the error text.
std::string outcome_of(std::string_view text, bool whole = false) {
    const auto read = read_state_json(text);
    if (!read) {
        return format_read_error(read.error());
    }
    if (whole) {
        return written(*read);
    }
    // Any other task count is returned as text so a mismatch shows in the test's message.
    if (read->tasks.size() != 1) {
        return fmt::format("{} tasks", read->tasks.size());
    }
    const auto& [id, task] = *read->tasks.begin();
    std::string out = fmt::format("{}:{}:{}:", id, task.id, task.label.value_or("<none>"));
    vemto_lib::state_file::write_task_status_json(out, task.status);
    return out;
}

// Label absent and label null read the same; unknown members are skipped however deeply nested;
// the groups object may be empty; status fields may come as an array in declared order or as
// members in any order; an outcome may be an object with a null value.
TEST_F(StateJson, ReaderAcceptsTheDocumentedForms) {
    const std::string queued = R"(1:1:<none>:{"Queued":{"enqueued_at":"2025-01-01T00:00:00Z"}})";
    const struct {
        std::string name;
        std::string text;
        std::string result;
    } cases[] = {
        {"label absent", with_task(task_json()), queued},
        {"label null", with_task(task_json(R"("label":null)")), queued},
        {"label set", with_task(task_json(R"("label":"x")")),
         R"(1:1:x:{"Queued":{"enqueued_at":"2025-01-01T00:00:00Z"}})"},
        {"unknown member skipped", with_task(task_json(R"("extra":[{"a":[1,{"b":null}]},{}])")),
         queued},
        {"white space everywhere",
         " \n{ \"tasks\" : { \"1\" : " + task_json() + " } ,\r\n\t\"groups\" : { } } \n", queued},
        {"stashed without time", status_of(R"({"Stashed":{}})"),
         R"(1:1:<none>:{"Stashed":{"enqueue_at":null}})"},
        {"status fields as array",
         status_of(R"({"Running":["2025-01-01T00:00:00Z","2025-01-01T01:00:00Z"]})"),
         R"(1:1:<none>:{"Running":{"enqueued_at":"2025-01-01T00:00:00Z","start":"2025-01-01T01:00:00Z"}})"},
        {"members in any order",
         status_of(
             R"({"Paused":{"start":"2025-01-01T01:00:00Z","enqueued_at":"2025-01-01T00:00:00Z"}})"),
         R"(1:1:<none>:{"Paused":{"enqueued_at":"2025-01-01T00:00:00Z","start":"2025-01-01T01:00:00Z"}})"},
        {"outcome as object with null",
         status_of(
             R"({"Done":{"enqueued_at":"2025-01-01T00:00:00Z","start":"2025-01-01T00:00:00Z","end":"2025-01-01T00:00:00Z","result":{"Success":null}}})"),
         R"(1:1:<none>:{"Done":{"enqueued_at":"2025-01-01T00:00:00Z","start":"2025-01-01T00:00:00Z","end":"2025-01-01T00:00:00Z","result":"Success"}})"},
        {"lenient date-times",
         status_of(
             R"({"Running":["2025-01-01 02:00:00.5 +02:00","2025-01-01t00:00:00.123456789123 utc"]})"),
         R"(1:1:<none>:{"Running":{"enqueued_at":"2025-01-01T00:00:00.500Z","start":"2025-01-01T00:00:00.123456789Z"}})"},
        {"offset with minus sign and no colon",
         status_of("{\"Queued\":{\"enqueued_at\":\"2025-01-01T00:00:00\xE2\x88\x92"
                   "0130\"}}"),
         R"(1:1:<none>:{"Queued":{"enqueued_at":"2025-01-01T01:30:00Z"}})"},
        {"key places the task",
         with_task(std::string(task_json()).replace(0, 7, R"({"id":7)"), "5"),
         R"(5:7:<none>:{"Queued":{"enqueued_at":"2025-01-01T00:00:00Z"}})"},
        {"later duplicate key wins",
         R"({"tasks":{"5":)" + task_json(R"("label":"first")") + R"(,"5":)" +
             task_json(R"("label":"second")") + R"(},"groups":{}})",
         R"(5:1:second:{"Queued":{"enqueued_at":"2025-01-01T00:00:00Z"}})"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(outcome_of(test.text), test.result) << test.name;
    }
    // In the whole-document form a tasks member that is an array is refused, with the error at
    // column 86.
    EXPECT_EQ(
        outcome_of(
            R"({"groups":{"g":["Paused",4],"h":{"parallel_tasks":2,"status":{"Reset":null}}},"tasks":[]})",
            true),
        "invalid type: sequence, expected a map at line 1 column 86");
    // A group may be an array of [status, limit] or an object in any order, and its status may be
    // an object with a null value; all of them write back in the normal object form.
    EXPECT_EQ(
        outcome_of(
            R"({"groups":{"g":["Paused",4],"h":{"parallel_tasks":2,"status":{"Reset":null}}},"tasks":{}})",
            true),
        R"({"tasks":{},"groups":{"g":{"status":"Paused","parallel_tasks":4},"h":{"status":"Reset","parallel_tasks":2}}})");
    // The document itself may be an array of [tasks, groups]; inside a group an unknown member is
    // skipped, and of the duplicate group key "x" the later one wins. An absent label is written
    // back as "label":null.
    EXPECT_EQ(
        outcome_of(R"([{"1":)" + task_json() +
                       R"(},{"x":{"status":"Running","parallel_tasks":1,"x":1},"x":["Paused",3]}])",
                   true),
        R"({"tasks":{"1":)" + task_json(R"("label":null)") +
            R"(},"groups":{"x":{"status":"Paused","parallel_tasks":3}}})");
}

TEST_F(StateJson, ReaderRefusesWithMessageAndPosition) {
    const std::string done_prefix =
        R"({"Done":{"enqueued_at":"2025-01-01T00:00:00Z","start":"2025-01-01T00:00:00Z","end":"2025-01-01T00:00:00Z","result":)";
    const struct {
        std::string name;
        std::string text;
        std::string message;  // the error text up to its position
    } cases[] = {
        {"fields missing", with_task(R"({"id":1})"), "missing field `created_at`"},
        {"status missing last",
         with_task(
             task_json("", "null").replace(task_json("", "null").find(",\"status\":null"), 14, "")),
         "missing field `status`"},
        {"duplicate priority", with_task(task_json(R"("priority":1)")),
         "duplicate field `priority`"},
        {"queued without time", status_of(R"({"Queued":{}})"), "missing field `enqueued_at`"},
        {"status as bare string", status_of(R"("Queued")"),
         "invalid type: unit variant, expected struct variant"},
        {"unknown status", status_of(R"({"queued":{}})"),
         "unknown variant `queued`, expected one of `Locked`, `Stashed`, `Queued`, `Running`, "
         "`Paused`, `Done`"},
        {"status with two members",
         status_of(R"({"Stashed":{},"Queued":{"enqueued_at":"2025-01-01T00:00:00Z"}})"),
         "expected `}`"},
        {"status as number", status_of("5"), "invalid type: integer `5`, expected enum TaskStatus"},
        {"failed as bare string", status_of(done_prefix + R"("Failed"}})"),
         "invalid type: unit variant, expected newtype variant"},
        {"unknown outcome", status_of(done_prefix + R"("Crashed"}})"),
         "unknown variant `Crashed`, expected one of `Success`, `Failed`, `FailedToSpawn`, "
         "`Killed`, `Errored`, `DependencyFailed`"},
        {"exit code out of range", status_of(done_prefix + R"({"Failed":2147483648}}})"),
         "invalid value: integer `2147483648`, expected i32"},
        {"lower-case group state",
         R"({"tasks":{},"groups":{"default":{"status":"running","parallel_tasks":1}}})",
         "unknown variant `running`, expected one of `Running`, `Paused`, `Reset`"},
        {"group array too short", R"({"tasks":{},"groups":{"default":["Paused"]}})",
         "invalid length 1, expected struct Group with 2 elements"},
        {"group array too long", R"({"tasks":{},"groups":{"default":["Paused",1,2]}})",
         "trailing characters"},
        {"status array too short", status_of(R"({"Done":["2025-01-01T00:00:00Z"]})"),
         "invalid length 1, expected struct variant TaskStatus::Done with 4 elements"},
        {"document array too short", "[{}]",
         "invalid length 1, expected struct State with 2 elements"},
        {"task array too short", with_task("[1]"),
         "invalid length 1, expected struct Task with 11 elements"},
        {"document not a record", "\"state\"",
         "invalid type: string \"state\", expected struct State"},
        {"task not a record", with_task("true"),
         "invalid type: boolean `true`, expected struct Task"},
        {"envs twice", with_task(task_json(R"("envs":{})")), "duplicate field `envs`"},
        {"envs not a map", with_task(R"({"envs":["A"]})"),
         "invalid type: sequence, expected a map"},
        {"task key not a number", with_task(task_json(), "x1"),
         "invalid value: string \"x1\", expected u64"},
        {"task key with sign", with_task(task_json(), "+1"),
         "invalid value: string \"+1\", expected u64"},
        {"negative id", with_task(R"({"id":-1})"), "invalid value: integer `-1`, expected u64"},
        {"fractional limit", R"({"tasks":{},"groups":{"d":["Paused",1.5]}})",
         "invalid type: floating point `1.5`, expected u64"},
        {"date-time without offset",
         status_of(R"({"Queued":{"enqueued_at":"2025-01-01T00:00:00"}})"),
         "premature end of input"},
        {"date-time with hour 24",
         status_of(R"({"Queued":{"enqueued_at":"2025-01-01T24:00:00Z"}})"),
         "input contains invalid characters"},
        {"date-time with bad minutes",
         status_of(R"({"Queued":{"enqueued_at":"2025-01-01T00:00:00+01:60"}})"),
         "input contains invalid characters"},
        {"date-time with text after it",
         status_of(R"({"Queued":{"enqueued_at":"2025-01-01T00:00:00Z x"}})"), "trailing input"},
        {"date-time on the 30th of February",
         status_of(R"({"Queued":{"enqueued_at":"2025-02-30T00:00:00Z"}})"),
         "input is out of range"},
        {"groups missing", R"({"tasks":{}})", "missing field `groups`"},
        {"text after the document", R"({"tasks":{},"groups":{}} {})", "trailing characters"},
    };
    for (const auto& test : cases) {
        const std::string outcome = outcome_of(test.text);
        EXPECT_TRUE(outcome.starts_with(test.message + " at line 1 column "))
            << test.name << "\n  got: " << outcome;
    }
}

TEST_F(StateJson, ReaderReportsLineAndColumn) {
    const struct {
        std::string text;
        std::string result;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n  \"tasks\": {},\n  \"groups\": {\"d\": {\"status\": \"Running\"}}\n}",
         "missing field `parallel_tasks` at line 3 column 39"},
        {"{\"tasks\": {}, \"tasks\": {}}", "duplicate field `tasks` at line 1 column 22"},
        {"{\"tasks\":{}}\n\n", "missing field `groups` at line 1 column 12"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(outcome_of(test.text, true), test.result) << test.text;
    }
}

// Each level adds a Locked wrapper around a Stashed status; in this document 61 levels still read,
// and 62 hit the reader's recursion limit.
TEST_F(StateJson, LockedStatusNestsUpToTheDepthLimit) {
    const auto nested = [](int levels) {
        std::string status = R"({"Stashed":{"enqueue_at":null}})";
        for (int level = 0; level < levels; ++level) {
            status = R"({"Locked":{"previous_status":)" + status + "}}";
        }
        return status_of(status);
    };
    EXPECT_FALSE(outcome_of(nested(61)).starts_with("recursion"));
    EXPECT_TRUE(outcome_of(nested(62)).starts_with("recursion limit exceeded at line 1 column "));
}

// Runs without the fixture so it can set its own zone: "EET-2" is two hours east, so midnight Z
// reads back as 02:00 at +02:00, the same instant in local wall time.
TEST(StateJsonTimeZone, DateTimesAreReadIntoTheLocalZone) {
    const vemto_test::ScopedTimeZone two_hours_east("EET-2");
    EXPECT_EQ(outcome_of(status_of(R"({"Queued":{"enqueued_at":"2025-01-01T00:00:00Z"}})")),
              R"(1:1:<none>:{"Queued":{"enqueued_at":"2025-01-01T02:00:00+02:00"}})");
}

}  // namespace
