/*
 * Tests handle_log, which answers a log request with one TaskLogResponse per selected task,
 * optionally carrying the task's log file compressed as snappy frames. A fixture points the
 * configuration's vemto directory at a temporary directory, adds three tasks to a StateHandle and
 * writes log files under task_logs, named by task id. Each test sends a LogRequest through the
 * fixture's log helper and inspects the returned map, which is keyed by task id.
 */
#include "requests/log.hpp"

#include <gtest/gtest.h>

#include "support/snappy_decoder.hpp"
#include "support/temp_dir.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::LogRequest;
using vemto_lib::message::TaskLogResponse;
using vemto_lib::message::TaskSelector;
using vemto_lib::task::TaskStatus;

constexpr std::string_view ten_lines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";

// Tasks 0 (done, ten lines of log), 1 (queued, no log yet) and 5 (group "gpu", done, one line).
struct LogFixture : ::testing::Test {
    LogFixture() : state(state::new_state()) {
        context.configuration.shared.vemto_directory = directory.path();
        // The task_logs directory has to exist before the log files are written into it.
        std::filesystem::create_directories(directory / "task_logs");
        add_task(0, done(), "default");
        add_task(1, TaskStatus::Queued{vemto_lib::time::DateTime::now()}, "default");
        add_task(5, done(), "gpu");
        vemto_test::write_file(directory / "task_logs" / "0.log", std::string(ten_lines));
        vemto_test::write_file(directory / "task_logs" / "5.log", "only line\n");
    }

    static TaskStatus done() {
        const auto now = vemto_lib::time::DateTime::now();
        return TaskStatus::Done{now, now, now, vemto_lib::task::TaskOutcome::Success{}};
    }

    void add_task(TaskId id, TaskStatus status, std::string group) {
        vemto_lib::task::Task task;
        task.id = id;
        task.command = fmt::format("echo {}", id);
        task.group = std::move(group);
        task.status = std::move(status);
        state.lock()->state.tasks.emplace(id, std::move(task));
    }

    std::map<TaskId, TaskLogResponse> log(decltype(TaskSelector::variant) tasks, bool send_logs,
                                          std::optional<std::uint64_t> lines = std::nullopt) {
        // Any answer other than a Log response is reported and turned into an empty map, so the
        // later expectations fail instead of reading a missing variant.
        const auto answer = handle_log(context, state, LogRequest{{std::move(tasks)}, send_logs, lines});
        const auto* logs = std::get_if<DaemonResponse::Log>(&answer.variant);
        EXPECT_NE(logs, nullptr) << vemto_lib::message::debug_daemon_response(answer);
        return logs != nullptr ? logs->logs : std::map<TaskId, TaskLogResponse>{};
    }

    static std::vector<TaskId> ids(const std::map<TaskId, TaskLogResponse>& logs) {
        std::vector<TaskId> keys;
        for (const auto& [id, entry] : logs) {
            keys.push_back(id);
        }
        return keys;
    }

    vemto_test::TempDir directory;
    HandlerContext context;
    StateHandle state;
};

TEST_F(LogFixture, SelectsTasksByIdsGroupOrAllAndSkipsUnknownIds) {
    // Ids 5, 99, 5 give only 5: the unknown 99 is skipped and the repeat folds into the single map
    // key. An unknown group gives an empty map rather than a failure.
    const struct {
        decltype(TaskSelector::variant) tasks;
        std::vector<TaskId> expected;
    } cases[] = {
        {TaskSelector::TaskIds{{5, 99, 5}}, {5}},
        {TaskSelector::Group{"gpu"}, {5}},
        {TaskSelector::Group{"nothing"}, {}},
        {TaskSelector::All{}, {0, 1, 5}},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(ids(log(test_case.tasks, false)), test_case.expected);
    }
}

TEST_F(LogFixture, WithoutLogsEveryTaskIsCompleteWithoutOutput) {
    // With send_logs false no file is read. Each entry carries the task exactly as the state holds
    // it and counts as complete.
    for (const auto& [id, entry] : log(TaskSelector::All{}, false)) {
        EXPECT_EQ(entry.task, state.lock()->state.tasks.at(id));
        EXPECT_TRUE(entry.output_complete);
        EXPECT_FALSE(entry.output);
    }
}

TEST_F(LogFixture, SendsTheWholeLogOrItsLastLinesCompressed) {
    // The log has ten lines. Asking for 2 yields the last two, "9\n10\n", and marks the output
    // incomplete. Asking for 20, more than the log has, yields the whole log as complete, the same
    // as giving no limit.
    const struct {
        std::optional<std::uint64_t> lines;
        std::string expected;
        bool complete;
    } cases[] = {
        {std::nullopt, std::string(ten_lines), true},
        {2, "9\n10\n", false},
        {20, std::string(ten_lines), true},
    };
    for (const auto& test_case : cases) {
        const auto logs = log(TaskSelector::TaskIds{{0}}, true, test_case.lines);
        ASSERT_TRUE(logs.contains(0));
        const auto& entry = logs.at(0);
        ASSERT_TRUE(entry.output);
        EXPECT_EQ(vemto_test::decode_snappy_frames(*entry.output), test_case.expected);
        EXPECT_EQ(entry.output_complete, test_case.complete);
    }
}

TEST_F(LogFixture, ATaskWithoutALogFileIsAnsweredWithoutOutput) {
    // Task 1 has no log file, so its entry has no output yet still counts as complete. Task 5 in
    // the same request still gets its one line.
    const auto logs = log(TaskSelector::All{}, true);
    ASSERT_EQ(ids(logs), (std::vector<TaskId>{0, 1, 5}));
    EXPECT_FALSE(logs.at(1).output);
    EXPECT_TRUE(logs.at(1).output_complete);
    EXPECT_EQ(vemto_test::decode_snappy_frames(logs.at(5).output.value()), "only line\n");
}

TEST_F(LogFixture, ALogThatCannotBeReadFailsTheWholeRequest) {
    // A directory in place of task 1's log makes the read fail. That single failure replaces the
    // whole Log answer with a Failure.
    std::filesystem::create_directory(directory / "task_logs" / "1.log");
    const auto answer =
        handle_log(context, state, LogRequest{{TaskSelector::All{}}, true, std::nullopt});
    const auto* failure = std::get_if<DaemonResponse::Failure>(&answer.variant);
    ASSERT_NE(failure, nullptr) << vemto_lib::message::debug_daemon_response(answer);
    EXPECT_TRUE(failure->text.starts_with("Failed reading process output file: IoPath"))
        << failure->text;
}

}  // namespace
}  // namespace vemto::daemon::requests
