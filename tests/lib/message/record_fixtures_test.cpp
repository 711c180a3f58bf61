// Every request kind, every answer kind and a state holding every status and outcome, held against
// bytes and texts kept in tests/fixtures/records. The fixtures were written once by the codecs
// that clients and old state files were made with; a change of any byte on the wire, in the state
// file or in a debug text shows up here. Run with VEMTO_WRITE_RECORD_FIXTURES=1 to write them anew
// (only ever on purpose, when a format is meant to change).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/cbor_builder.hpp"
#include "support/time_zone.hpp"
#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/message/request.hpp"
#include "vemto_lib/message/response.hpp"
#include "vemto_lib/state_file/state_json.hpp"

namespace vemto_lib::message {
namespace {

namespace build = vemto_test::cbor;
using build::Item;
using task::TaskOutcome;
using task::TaskStatus;

// VEMTO_TEST_FIXTURES_DIR has to expand to a string literal for "/records" to join onto it as an
// adjacent literal.
const std::string fixture_dir = VEMTO_TEST_FIXTURES_DIR "/records";

// Only the exact value "1" turns writing on; an unset, empty or different value compares against
// the fixtures instead.
bool writing_fixtures() {
    const char* flag = std::getenv("VEMTO_WRITE_RECORD_FIXTURES");
    return flag != nullptr && std::string(flag) == "1";
}

// Two lowercase hex digits per byte, high nibble first, so 0x0f becomes "0f".
std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xf]);
    }
    return out;
}

// A file that cannot be opened reads as an empty string, which expect_fixture then reports as a
// missing fixture.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares `actual` with the fixture file, or writes it when fixtures are being made.
void expect_fixture(const std::string& name, const std::string& actual) {
    const std::string path = fixture_dir + "/" + name;
    if (writing_fixtures()) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    const std::string expected = read_file(path);
    ASSERT_FALSE(expected.empty()) << "missing fixture " << path;
    EXPECT_EQ(actual, expected) << "fixture " << path;
}

// Every time falls on one fixed day and minute; only the hour, the nanoseconds and the offset
// vary, which is enough to show each part in the encodings.
time::DateTime at(int hour, std::uint32_t nanos = 0, std::int32_t offset = 0) {
    return *time::DateTime::from_local(2024, 5, 6, hour, 7, 8, nanos, offset);
}

// Each case: a name, then the CBOR bytes and the one-line and multi-line debug texts.
struct Entry {
    std::string name;
    std::vector<std::uint8_t> cbor;
    std::string debug;
    std::string debug_multi_line;
};

// Each entry becomes a block headed by "== name" holding the CBOR as hex, the one-line debug text
// and the multi-line one, so a changed byte shows up as a small text diff in the fixture.
std::string listing(const std::vector<Entry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        out += "== " + entry.name + "\ncbor: " + hex_of(entry.cbor) + "\ndebug: " + entry.debug +
               "\nmulti-line:\n" + entry.debug_multi_line + "\n";
    }
    return out;
}

// A selector naming tasks 1 and 2 by id, shared by several requests.
Item selector_ids() {
    return build::map({{"TaskIds", build::array({1, 2})}});
}

// One payload per request kind, and each variant of the enumerations inside them.
std::vector<std::pair<std::string, Item>> request_payloads() {
    // Fills every optional field and uses a line feed, quotes and a non-ASCII path, so their
    // encodings are pinned as well.
    const Item added = build::map({{"command", "echo \"hi\"\n"},
                                   {"path", "/tmp/ü"},
                                   {"envs", build::map({{"A", "1"}, {"B", "secret"}})},
                                   {"start_immediately", build::boolean(true)},
                                   {"stashed", build::boolean(false)},
                                   {"group", "default"},
                                   {"enqueue_at", "2024-05-06T01:07:08.5+02:00"},
                                   {"dependencies", build::array({3, 4})},
                                   {"priority", -7},
                                   {"label", "nightly"}});
    // Leaves out enqueue_at, priority and label to pin how absent fields decode.
    const Item added_minimal = build::map({{"command", "ls"},
                                           {"path", "/"},
                                           {"envs", build::map({})},
                                           {"start_immediately", build::boolean(false)},
                                           {"stashed", build::boolean(true)},
                                           {"group", "g"},
                                           {"dependencies", build::array({})}});
    // Gives label as an explicit null rather than omitting it.
    const Item editable = build::map(
        {{"id", 2}, {"command", "x"}, {"path", "/y"}, {"label", build::null()}, {"priority", 500}});
    const Item restart = build::map({{"task_id", 9},
                                     {"original_command", "make"},
                                     {"path", "/src"},
                                     {"label", "l"},
                                     {"priority", -1}});
    // Variants without data appear as a bare text, such as "All", "Status" and "List"; the others
    // appear as a one-entry map from variant name to its data. Both shapes occur, and Kill appears
    // with and without its signal.
    return {
        {"Add", build::map({{"Add", added}})},
        {"Add minimal", build::map({{"Add", added_minimal}})},
        {"Remove", build::map({{"Remove", build::array({1, 5})}})},
        {"Switch", build::map({{"Switch", build::map({{"task_id_1", 1}, {"task_id_2", 2}})}})},
        {"Stash", build::map({{"Stash", build::map({{"tasks", selector_ids()},
                                                    {"enqueue_at", "2024-05-06T01:07:08Z"}})}})},
        {"Enqueue", build::map({{"Enqueue", build::map({{"tasks", build::map({{"Group", "g"}})},
                                                        {"enqueue_at", build::null()}})}})},
        {"Start", build::map({{"Start", build::map({{"tasks", "All"}})}})},
        {"Restart", build::map({{"Restart", build::map({{"tasks", build::array({restart})},
                                                        {"start_immediately", build::boolean(true)},
                                                        {"stashed", build::boolean(false)}})}})},
        {"Pause", build::map({{"Pause", build::map({{"tasks", selector_ids()},
                                                    {"wait", build::boolean(true)}})}})},
        {"Kill", build::map({{"Kill", build::map({{"tasks", "All"}, {"signal", "SigTerm"}})}})},
        {"Kill without signal", build::map({{"Kill", build::map({{"tasks", "All"}})}})},
        {"Send", build::map({{"Send", build::map({{"task_id", 4}, {"input", "password\n"}})}})},
        {"EditRequest", build::map({{"EditRequest", build::array({1})}})},
        {"EditRestore", build::map({{"EditRestore", build::array({2, 3})}})},
        {"EditedTasks", build::map({{"EditedTasks", build::array({editable})}})},
        {"Env Set", build::map({{"Env", build::map({{"Set", build::map({{"task_id", 1},
                                                                        {"key", "K"},
                                                                        {"value", "V"}})}})}})},
        {"Env Unset",
         build::map({{"Env", build::map({{"Unset", build::array({Item(2), Item("K")})}})}})},
        {"Group Add",
         build::map({{"Group",
                      build::map({{"Add", build::map({{"name", "g"}, {"parallel_tasks", 3}})}})}})},
        {"Group Remove", build::map({{"Group", build::map({{"Remove", "g"}})}})},
        {"Group List", build::map({{"Group", "List"}})},
        {"Parallel",
         build::map({{"Parallel", build::map({{"parallel_tasks", 0}, {"group", "g"}})}})},
        {"Status", "Status"},
        {"Log", build::map({{"Log", build::map({{"tasks", selector_ids()},
                                                {"send_logs", build::boolean(true)},
                                                {"lines", 15}})}})},
        {"Stream",
         build::map({{"Stream", build::map({{"tasks", "All"}, {"lines", build::null()}})}})},
        {"Reset All", build::map({{"Reset", build::map({{"target", "All"}})}})},
        {"Reset Groups",
         build::map(
             {{"Reset",
               build::map({{"target", build::map({{"Groups", build::array({"a", "b"})}})}})}})},
        {"Clean", build::map({{"Clean", build::map({{"successful_only", build::boolean(true)},
                                                    {"group", "g"}})}})},
        {"DaemonShutdown", build::map({{"DaemonShutdown", "Emergency"}})},
        {"DaemonShutdown Graceful", build::map({{"DaemonShutdown", "Graceful"}})},
    };
}

// Every task shares these fields except id, status and label; only even ids carry a label, so both
// label forms appear.
task::Task sample_task(task::TaskId id, TaskStatus status) {
    task::Task task;
    task.id = id;
    task.created_at = at(1, 589793200, 3600);
    // A quote, a non-ASCII letter, a tab and a control byte in the command pin their escaping in
    // CBOR, the debug texts and the state JSON.
    task.original_command = "echo \"ü\"\t\x01";
    task.command = "echo hi";
    task.path = "/home/user/dir";
    task.envs = {{"PATH", "/bin"}, {"TOKEN", "s3cret"}};
    task.group = "default";
    task.dependencies = {1, 300};
    task.priority = -1;
    task.label = id % 2 == 0 ? std::optional<std::string>("label") : std::nullopt;
    task.status = std::move(status);
    return task;
}

// A state with every status, every outcome and every group state.
task::State full_state() {
    const TaskOutcome outcomes[] = {
        TaskOutcome::Success{}, TaskOutcome::Failed{-3}, TaskOutcome::FailedToSpawn{"no such file"},
        TaskOutcome::Killed{},  TaskOutcome::Errored{},  TaskOutcome::DependencyFailed{}};
    // Covers a stash with and without an enqueue time, and a lock wrapping another lock, so nested
    // wrapping is pinned too.
    std::vector<TaskStatus> statuses = {
        TaskStatus::Stashed{},
        TaskStatus::Stashed{at(5, 0, -7200)},
        TaskStatus::Queued{at(2)},
        TaskStatus::Running{at(2), at(3, 1)},
        TaskStatus::Paused{at(2), at(3, 999999999)},
        TaskStatus::Locked::wrapping(TaskStatus::Queued{at(4)}),
        TaskStatus::Locked::wrapping(TaskStatus::Locked::wrapping(TaskStatus::Stashed{})),
    };
    // Adds one Done status per outcome after the seven above, so ids 7 to 12 are the done tasks.
    for (const auto& outcome : outcomes) {
        statuses.push_back(TaskStatus::Done{at(2), at(3), at(4, 120000000), outcome});
    }
    task::State state;
    task::TaskId id = 0;
    // Ids follow the status order from 0, which is why the log response below can name task 12,
    // the last Done task.
    for (auto& status : statuses) {
        state.tasks.emplace(id, sample_task(id, std::move(status)));
        ++id;
    }
    // One group in each run state, with different parallel counts including 0.
    state.groups = {{"default", {task::GroupRunState::Running, 1}},
                    {"paused", {task::GroupRunState::Paused, 25}},
                    {"reset", {task::GroupRunState::Reset, 0}}};
    return state;
}

std::vector<std::pair<std::string, DaemonResponse>> responses() {
    using D = DaemonResponse;
    const task::State state = full_state();
    // The first log's bytes include 0 and 255 to pin binary output; the second entry, under key 2,
    // carries task 12 with its flag false and no bytes.
    std::map<task::TaskId, TaskLogResponse> logs;
    logs.emplace(1, TaskLogResponse{state.tasks.at(1), true, std::vector<std::uint8_t>{0, 1, 255}});
    logs.emplace(2, TaskLogResponse{state.tasks.at(12), false, std::nullopt});
    return {
        {"AddedTask", D{D::AddedTask{{7, at(9), true}}}},
        {"AddedTask without time", D{D::AddedTask{{8, std::nullopt, false}}}},
        {"Edit", D{D::Edit{{{2, "ls", "/", {}, -3}, {3, "x", "/y", "l", 500}}}}},
        {"Status", D{D::Status{state}}},
        {"Log", D{D::Log{logs}}},
        {"Group", D{D::Group{{state.groups}}}},
        {"Stream", D{D::Stream{{{{1, "line\n"}, {4, ""}}}}}},
        {"Success", create_success_response("done")},
        {"Failure", create_failure_response("no \"such\" task")},
        {"Close", D{D::Close{}}},
    };
}

class RecordFixtures : public testing::Test {
  protected:
    // Held as a member, so the zone setting lasts for exactly one test and every fixture text is
    // made and compared under the same setting, whatever the machine's own.
    vemto_test::ScopedTimeZone zone_{"UTC0"};
};

// Requests are decoded from the built bytes rather than encoded, so the fixture holds the bytes a
// client sends next to the debug texts of what they decode to.
TEST_F(RecordFixtures, RequestsDecodeToTheSameValues) {
    std::vector<Entry> entries;
    for (const auto& [name, payload] : request_payloads()) {
        auto request = decode_client_request(payload.bytes);
        ASSERT_TRUE(request) << name << ": " << cbor::error_text(request.error());
        entries.push_back({name, payload.bytes, debug_client_request(*request),
                           format::debug_text(*request, true)});
    }
    expect_fixture("requests.txt", listing(entries));
}

// Responses go the other way: each value is encoded, and its bytes and debug texts are held
// against the fixture.
TEST_F(RecordFixtures, ResponsesEncodeToTheSameBytes) {
    std::vector<Entry> entries;
    for (const auto& [name, response] : responses()) {
        auto bytes = encode_daemon_response(response);
        ASSERT_TRUE(bytes) << name;
        entries.push_back(
            {name, *bytes, debug_daemon_response(response), format::debug_text(response, true)});
    }
    expect_fixture("responses.txt", listing(entries));
}

TEST_F(RecordFixtures, StateFileKeepsItsBytesAndReadsBack) {
    const task::State state = full_state();
    auto text = state_file::write_state_json(state);
    ASSERT_TRUE(text);
    expect_fixture("state.json", *text);
    // Besides matching the fixture byte for byte, the text must read back into a state equal to
    // the one written, so writing and reading agree on every status, outcome and group.
    auto read = state_file::read_state_json(*text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, state);
}

}  // namespace
}  // namespace vemto_lib::message
