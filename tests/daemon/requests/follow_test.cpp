/*
 * Runs follow_task_log to its end on one io_context, against an in-memory stream and a temporary
 * log directory, polling every millisecond. Follower schedules state and log changes either on
 * timers or after a given frame has been written. It then parses the written bytes back into frame
 * payloads, which are compared with encoded Stream responses. The tests cover which task is
 * followed, how much of a log is sent and when, how a rewritten or replaced log is noticed, which
 * answer ends a follow, and refusal when file descriptors are short.
 */
#include "requests/follow.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "scheduler/descriptor_budget.hpp"
#include "support/memory_stream.hpp"
#include "support/run_awaitable.hpp"
#include "support/scoped_descriptor_limit.hpp"
#include "support/temp_dir.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto::daemon::requests {
namespace {

using namespace std::chrono_literals;
using vemto_lib::message::create_failure_response;
using vemto_lib::message::create_success_response;
using vemto_lib::message::StreamRequest;
using vemto_lib::message::TaskSelector;
using vemto_lib::task::TaskStatus;
using Bytes = std::vector<std::uint8_t>;

// The answer follow returns after it has streamed a task to its end.
const DaemonResponse close_answer{DaemonResponse::Close{}};

// A follower on an in-memory stream that polls every millisecond, with changes to the state and
// the logs scheduled on the same clock.
struct Follower {
    Follower() : state(state::new_state()) {
        std::filesystem::create_directories(directory / "task_logs");
        // Posting the action, rather than calling it here, lets the follower finish its current
        // step before the change happens.
        stream.after_write = [this](std::size_t write) {
            // A frame is two writes: its header, then its payload.
            if (const auto action = frame_actions.find(write); action != frame_actions.end()) {
                asio::post(io, action->second);
            }
        };
    }

    void add_task(TaskId id, TaskStatus status) {
        vemto_lib::task::Task task;
        task.id = id;
        task.group = "default";
        task.status = std::move(status);
        state.lock()->state.tasks.insert_or_assign(id, std::move(task));
    }
    void set_status(TaskId id, TaskStatus status) {
        state.lock()->set_task_status(id, std::move(status));
    }
    // The running task's process ends: Done keeps the run's start.
    void end_run(TaskId id) {
        auto locked = state.lock();
        // std::get requires the task to be Running when the run is ended.
        const auto& running =
            std::get<TaskStatus::Running>(locked->state.tasks.at(id).status.variant);
        locked->set_task_status(id, done(running.start));
    }
    std::filesystem::path log_file(TaskId id) const {
        // Logs are kept as <id>.log under task_logs in the temporary directory, which is the
        // directory the follower is given.
        return directory / "task_logs" / fmt::format("{}.log", id);
    }
    void append_log(TaskId id, std::string_view text) const {
        // Appending in binary creates the file on first use and keeps the bytes exactly as
        // written.
        std::ofstream(log_file(id), std::ios::app | std::ios::binary) << text;
    }

    // `action` runs once the follower has sent its frame number `frame` (from 0) and gone on to
    // wait for the next poll.
    void after_frame(std::size_t frame, std::function<void()> action) {
        // Write indexes count from 0, so frame 0 maps to write 1 and frame 1 to write 3, each the
        // write of that frame's payload.
        frame_actions.emplace(2 * frame + 1, std::move(action));
    }

    void after(std::chrono::milliseconds delay, std::function<void()> action) {
        // The handler's copy of the shared pointer keeps the timer alive until it fires, and the
        // error code is ignored, so the action runs even if the wait is cancelled.
        auto timer = std::make_shared<asio::steady_timer>(io, delay);
        timer->async_wait([timer, action = std::move(action)](std::error_code) { action(); });
    }

    vemto_lib::Result<DaemonResponse> follow(decltype(TaskSelector::variant) tasks,
                                             std::optional<std::uint64_t> lines = std::nullopt) {
        // Runs the io_context until the coroutine finishes, polling every 1 ms, so timers and
        // frame actions run on the same context as the follower.
        return vemto_test::run_awaitable(
            io, follow_task_log(stream, state, directory.path(),
                                StreamRequest{{std::move(tasks)}, lines}, 1ms));
    }

    // The payloads of the frames the follower sent.
    std::vector<Bytes> sent_frames() const {
        // Each frame is an 8-byte big-endian length followed by that many payload bytes, so seven
        // zero bytes and then 0x05 give a 5-byte payload. Parsing stops when fewer than 8 bytes
        // remain.
        const Bytes all = stream.written();
        std::vector<Bytes> frames;
        std::size_t at = 0;
        while (at + 8 <= all.size()) {
            std::uint64_t length = 0;
            for (int i = 0; i < 8; ++i) {
                length = (length << 8) | all[at + i];
            }
            at += 8;
            frames.emplace_back(all.begin() + at, all.begin() + at + length);
            at += length;
        }
        return frames;
    }

    static Bytes stream_frame(TaskId id, std::string text) {
        // Builds the payload a single-task Stream frame should carry, to compare with sent_frames.
        vemto_lib::message::StreamResponse response;
        response.logs.emplace(id, std::move(text));
        return vemto_lib::message::encode_daemon_response(
                   DaemonResponse{DaemonResponse::Stream{std::move(response)}})
            .value();
    }

    static TaskStatus queued() { return TaskStatus::Queued{vemto_lib::time::DateTime::now()}; }
    static TaskStatus done(vemto_lib::time::DateTime start = vemto_lib::time::DateTime::now()) {
        const auto now = vemto_lib::time::DateTime::now();
        return TaskStatus::Done{now, start, now, vemto_lib::task::TaskOutcome::Success{}};
    }

    // Declaration order matters here. stream is built from io's executor, so io comes first, and
    // directory exists before the constructor body creates its log folder.
    vemto_test::TempDir directory;
    asio::io_context io;
    vemto_test::MemoryStream stream{io.get_executor()};
    StateHandle state;
    std::map<std::size_t, std::function<void()>> frame_actions;
};

struct FollowFixture : ::testing::Test, Follower {};

TEST_F(FollowFixture, ChoosesTheFirstListedTaskOrTheOnlyRunningOne) {
    add_task(2, TaskStatus::Running{});
    add_task(3, queued());
    // The first listed id wins without any check that it exists. With no ids, and for a group or
    // all selector, the only running task is chosen, even when the group name matches nothing.
    const struct {
        decltype(TaskSelector::variant) tasks;
        std::expected<TaskId, DaemonResponse> expected;
    } cases[] = {
        {TaskSelector::TaskIds{{7, 3}}, 7},
        {TaskSelector::TaskIds{{}}, 2},
        {TaskSelector::Group{"no such group"}, 2},
        {TaskSelector::All{}, 2},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(choose_followed_task(state, {test_case.tasks}), test_case.expected);
    }

    // A Paused task counts as running too, so two candidates make the choice ambiguous and both
    // ids are named.
    add_task(5, TaskStatus::Paused{});
    EXPECT_EQ(choose_followed_task(state, {TaskSelector::All{}}),
              std::unexpected(create_failure_response(
                  "Multiple tasks are running, please select one of the following: 2, 5")));
    state.lock()->state.tasks.clear();
    EXPECT_EQ(choose_followed_task(state, {TaskSelector::All{}}),
              std::unexpected(create_failure_response("There are no running tasks.")));
}

TEST_F(FollowFixture, AFinishedTaskGetsItsWholeLogOrItsLastLinesThenClose) {
    add_task(0, done());
    append_log(0, "one\ntwo\nthree\n");
    for (const auto lines : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1}}) {
        // Clearing the written bytes keeps each iteration's frames apart.
        stream.writes.clear();
        // A finished task is sent in one frame, and with lines set to 1 only its last line goes
        // out.
        EXPECT_EQ(follow(TaskSelector::TaskIds{{0}}, lines), close_answer);
        EXPECT_EQ(sent_frames(),
                  (std::vector<Bytes>{stream_frame(0, lines ? "three\n" : "one\ntwo\nthree\n")}));
    }
}

TEST_F(FollowFixture, ARunningTaskSendsOnlyWhatItsLogGainedUntilItEnds) {
    add_task(0, TaskStatus::Running{});
    // The log ends inside a two-byte character: each read replaces its half.
    append_log(0, "a\n\xC3");
    // After frame 0 the rest of the character and a new line arrive. Only these new bytes are
    // sent, so the lone continuation byte is replaced as well.
    after_frame(0, [this] {
        append_log(0,
                   "\xA9"
                   "b\n");
    });
    // Ending the run after frame 1 lets the follower see Done and end with Close.
    after_frame(1, [this] { end_run(0); });
    EXPECT_EQ(follow(TaskSelector::All{}), close_answer);
    EXPECT_EQ(sent_frames(),
              (std::vector<Bytes>{stream_frame(0, "a\n\uFFFD"), stream_frame(0, "\uFFFDb\n")}));
}

TEST_F(FollowFixture, ALogWrittenAfreshIsSentFromItsBeginning) {
    using vemto_lib::time::DateTime;
    // A Running status whose second time is the run's start, so a different start marks a new run.
    const auto run_at = [](std::int64_t start) {
        return TaskStatus::Running{DateTime::from_unix(0, 0, 0), DateTime::from_unix(start, 0, 0)};
    };
    // Each rewrite happens after the first frame, and the second frame must carry the whole new
    // content from its beginning. The triggers are shorter content, a renamed-in file with
    // unchanged status, and a new run start. The last three are noticed even though the file has
    // grown.
    const struct {
        const char* name;
        std::function<void(Follower&)> rewrite;
        std::string second_output;
    } cases[] = {
        {"emptied in place, shorter",
         [](Follower& f) { std::ofstream(f.log_file(0), std::ios::trunc) << "2nd\n"; }, "2nd\n"},
        {"another file under the name",
         [](Follower& f) {
             vemto_test::write_file(f.directory / "fresh", "new file, longer than before\n");
             std::filesystem::rename(f.directory / "fresh", f.log_file(0));
         },
         "new file, longer than before\n"},
        {"run again in place, longer",
         [&run_at](Follower& f) {
             std::ofstream(f.log_file(0), std::ios::trunc) << "second run, longer than before\n";
             f.set_status(0, run_at(200));
         },
         "second run, longer than before\n"},
        // The whole run falls between two polls: the follower sees only its end.
        {"run again in place and ended, longer",
         [](Follower& f) {
             std::ofstream(f.log_file(0), std::ios::trunc) << "second run, longer than before\n";
             f.set_status(0, done(DateTime::from_unix(200, 0, 0)));
         },
         "second run, longer than before\n"},
    };
    for (const auto& test_case : cases) {
        // A fresh Follower per case keeps logs, state and scheduled actions from leaking between
        // cases.
        Follower fixture;
        fixture.add_task(0, run_at(100));
        fixture.append_log(0, "first run\n");
        fixture.after_frame(0, [&] { test_case.rewrite(fixture); });
        // The last case has already left the task Done, and end_run needs it Running.
        fixture.after_frame(1, [&] {
            if (fixture.state.lock()->state.tasks.at(0).status.is<TaskStatus::Running>()) {
                fixture.end_run(0);
            }
        });
        EXPECT_EQ(fixture.follow(TaskSelector::TaskIds{{0}}), close_answer) << test_case.name;
        EXPECT_EQ(fixture.sent_frames(),
                  (std::vector<Bytes>{stream_frame(0, "first run\n"),
                                      stream_frame(0, test_case.second_output)}))
            << test_case.name;
    }
}

TEST_F(FollowFixture, AQueuedTaskIsAwaitedUntilItStarts) {
    add_task(0, queued());
    // The task starts only after the follower has begun waiting, and its log is written before the
    // status changes.
    after(20ms, [this] {
        append_log(0, "started\n");
        set_status(0, TaskStatus::Running{});
    });
    after_frame(0, [this] { end_run(0); });
    EXPECT_EQ(follow(TaskSelector::TaskIds{{0}}), close_answer);
    EXPECT_EQ(sent_frames(), (std::vector<Bytes>{stream_frame(0, "started\n")}));
}

TEST_F(FollowFixture, EndsWithTheAnswerOfWhatWentAway) {
    // A removed queued task and a removed running task get different failures. A deleted log ends
    // with a success answer, and a task that starts without a log file is refused.
    const struct {
        const char* name;
        TaskStatus status;
        bool with_log;
        std::function<void(Follower&)> change;
        DaemonResponse expected;
    } cases[] = {
        {"queued task removed", queued(), false,
         [](Follower& f) { f.state.lock()->state.tasks.erase(0); },
         create_failure_response("Vemto: The task to be followed doesn't exist.")},
        {"running task removed", TaskStatus::Running{}, true,
         [](Follower& f) { f.state.lock()->state.tasks.erase(0); },
         create_failure_response("Vemto: The followed task has been removed.")},
        {"log deleted", TaskStatus::Running{}, true,
         [](Follower& f) { std::filesystem::remove(f.log_file(0)); },
         create_success_response("Vemto: Log file has gone away. Has the task been removed?")},
        {"started without a log", queued(), false,
         [](Follower& f) { f.set_status(0, TaskStatus::Running{}); },
         create_failure_response(
             "Couldn't find output files for task. Maybe it finished? Try `log`")},
    };
    for (const auto& test_case : cases) {
        Follower fixture;
        fixture.add_task(0, test_case.status);
        if (test_case.with_log) {
            fixture.append_log(0, "output\n");
        }
        // The change comes 20 ms in, after the follower has polled many times.
        fixture.after(20ms, [&] { test_case.change(fixture); });
        EXPECT_EQ(fixture.follow(TaskSelector::TaskIds{{0}}), test_case.expected) << test_case.name;
    }
}

// A followed log stays open while its client follows it: it may not take what the daemon keeps
// for its saves and starts.
TEST_F(FollowFixture, ALogIsOpenedOnlyWithADescriptorToSpare) {
    // With exactly the reserved count free, the log is not opened and the answer matches a missing
    // log. Eight more descriptors are enough.
    const struct {
        std::size_t free;
        DaemonResponse expected;
    } cases[] = {
        {scheduler::kept_for_the_daemon,
         create_failure_response(
             "Couldn't find output files for task. Maybe it finished? Try `log`")},
        {scheduler::kept_for_the_daemon + 8, close_answer},
    };
    for (const auto& test_case : cases) {
        Follower fixture;
        fixture.add_task(0, done());
        fixture.append_log(0, "output\n");
        // The limit is set after the fixture is built and lifted at the end of each iteration.
        const vemto_test::ScopedDescriptorLimit limit(test_case.free);
        EXPECT_EQ(fixture.follow(TaskSelector::TaskIds{{0}}), test_case.expected) << test_case.free;
    }
}

TEST_F(FollowFixture, AFailedSendEndsTheFollowerWithoutAFinalAnswer) {
    add_task(0, TaskStatus::Running{});
    append_log(0, "output\n");
    // The first write, the header of frame 0, fails, so follow returns an error instead of an
    // answer.
    stream.failing_write = 0;
    EXPECT_FALSE(follow(TaskSelector::TaskIds{{0}}).has_value());
}

}  // namespace
}  // namespace vemto::daemon::requests
