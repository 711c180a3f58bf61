/*
 * Tests format_date_time, which writes times into answers, and the handlers handle_stash,
 * handle_enqueue and handle_switch, which change task statuses and swap tasks in a StateHandle.
 * RequestFixture supplies the handler context, a temporary directory with per-task logs, a count
 * of saves and a flag that makes saves fail. Each test puts tasks into the state, calls a handler,
 * then compares the answer, the statuses, the log files and the number of saves. The last test
 * runs the real task handler loop on an asio io_context to see that stash and enqueue wake it.
 */
#include "requests/queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <thread>

#include "daemon/requests/request_fixture.hpp"
#include "scheduler/task_handler.hpp"
#include "state/state_store.hpp"
#include "support/flush_control.hpp"
#include "support/process_fixtures.hpp"
#include "support/time_zone.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::create_failure_response;
using vemto_lib::message::create_success_response;
using vemto_lib::message::EnqueueRequest;
using vemto_lib::message::StashRequest;
using vemto_lib::message::SwitchRequest;
using vemto_lib::message::TaskSelector;
using vemto_lib::task::TaskStatus;
using vemto_lib::time::DateTime;

// 2033-05-18T03:33:20Z, a day that is never today.
const DateTime another_day = DateTime::from_unix(2'000'000'000, 0, 0);

TEST(FormatDateTime, UsesTheTimeFormatTodayTheDateTimeFormatOtherwiseAndRfc3339WhenUnwritable) {
    // EET-2 puts local time two hours ahead of UTC, so under the default formats the epoch reads
    // 1970-01-01 and 02:00:00, on two lines.
    const vemto_test::ScopedTimeZone zone("EET-2");
    vemto_lib::settings::ClientSection defaults;
    const DateTime epoch = DateTime::from_unix(0, 0, 0);
    EXPECT_EQ(format_date_time(defaults, epoch), "1970-01-01\n02:00:00");

    // Three hundred copies of %Y make a 600-character format whose output does not fit, which
    // forces the RFC 3339 fallback.
    std::string oversized;
    for (int repeat = 0; repeat < 300; ++repeat) {
        oversized += "%Y";
    }
    // The time format applies only when the time falls today, so the first case passes now and the
    // others older times. %% writes one percent sign and braces pass through untouched. 18300
    // seconds is 05:05 UTC, which is 07:05 here, giving 7:05, a space-padded 7, am, and the
    // seconds since the epoch.
    const struct {
        std::string time_format;
        std::string datetime_format;
        DateTime time;
        std::string expected;
    } cases[] = {
        {"today {%%H}", "%Y", DateTime::now(), "today {%H}"},
        {"%H", "%d}{%m", epoch, "01}{01"},
        // The C library's extensions, as users write them for the client.
        {"%H", "%-H:%M|%k|%P|%s", DateTime::from_unix(18'300, 0, 0), "7:05| 7|am|18300"},
        // Conversions the C library does not know are written as they stand.
        {"%H", "%Q%", epoch, "%Q%"},
        {"%H", "", epoch, ""},
        {"%H", oversized, epoch, "1970-01-01T02:00:00+02:00"},
    };
    for (const auto& test_case : cases) {
        vemto_lib::settings::ClientSection client;
        client.status_time_format = test_case.time_format;
        client.status_datetime_format = test_case.datetime_format;
        EXPECT_EQ(format_date_time(client, test_case.time), test_case.expected)
            << test_case.time_format << " / " << test_case.datetime_format;
    }
    // The fallback covers the today format too, and it is written in local time.
    vemto_lib::settings::ClientSection oversized_today;
    oversized_today.status_time_format = oversized;
    const DateTime now = DateTime::now();
    EXPECT_EQ(format_date_time(oversized_today, now), now.to_local().to_rfc3339());
}

// Tasks in every state that the selection looks at: 0 and 4 Queued (4 in group "other"), 1 Locked
// from Queued, 2 Running, 3 Stashed without a time.
struct QueueFixture : RequestFixture {
    QueueFixture() {
        // A bare date format makes another_day appear as 2033-05-18 in the answers below.
        context.configuration.client.status_datetime_format = "%Y-%m-%d";
        put_task(0, queued());
        put_task(1, TaskStatus::Locked::wrapping(queued()));
        put_task(2, running());
        put_task(3, TaskStatus::Stashed{});
        put_task(4, queued(), {}, "other");
    }

    // Snapshot of every task's status by id, so a test can compare the whole state before and
    // after a request.
    std::map<TaskId, TaskStatus> statuses() const {
        std::map<TaskId, TaskStatus> result;
        for (const auto& [id, task] : state.lock()->state.tasks) {
            result.emplace(id, task.status);
        }
        return result;
    }

    // UTC keeps another_day on the same calendar date when it is written in local time.
    const vemto_test::ScopedTimeZone zone{"UTC0"};
};

TaskSelector ids(std::vector<TaskId> task_ids) {
    // Order and repeats are kept as given, and the answers echo them.
    return TaskSelector{TaskSelector::TaskIds{std::move(task_ids)}};
}

TEST_F(QueueFixture, StashTakesQueuedAndLockedTasksOutOfTheQueue) {
    const TaskStatus stashed = TaskStatus::Stashed{};
    const TaskStatus stashed_until = TaskStatus::Stashed{another_day};
    // Only queued tasks and locked queued tasks are stashed. With All, tasks 0, 1 and 4 change,
    // while running 2 and already stashed 3 keep their status. A given time becomes the stashed
    // enqueue time. In an id list, 3 is accepted without change, and 2 (running) and 7 (unknown)
    // are refused.
    const struct {
        StashRequest request;
        DaemonResponse answer;
        std::vector<TaskId> stashed_ids;
        // Refers to one of the two local statuses above, which outlive the table.
        const TaskStatus& status;
    } cases[] = {
        {{TaskSelector{TaskSelector::All{}}, std::nullopt},
         create_success_response("All queued tasks have been stashed."),
         {0, 1, 4},
         stashed},
        {{TaskSelector{TaskSelector::All{}}, another_day},
         create_success_response("Enqueue all stashed tasks at 2033-05-18."),
         {0, 1, 4},
         stashed_until},
        {{TaskSelector{TaskSelector::Group{"other"}}, std::nullopt},
         create_success_response("All queued tasks of group \"other\" have been stashed."),
         {4},
         stashed},
        {{TaskSelector{TaskSelector::Group{"other"}}, another_day},
         create_success_response("Enqueue stashed tasks of group other at 2033-05-18."),
         {4},
         stashed_until},
        // Task 3 was stashed already and counts, although its time stays unset.
        {{ids({2, 1, 3, 7}), std::nullopt},
         create_success_response(
             "Enqueued tasks have been stashed: 1, 3\nThe command failed for tasks: 2, 7"),
         {1},
         stashed},
        {{ids({1}), another_day},
         create_success_response("Stashed tasks will be enqueued at 2033-05-18: 1"),
         {1},
         stashed_until},
        {{ids({2}), another_day},
         create_failure_response("The command failed for tasks: 2"),
         {},
         stashed},
    };
    for (const auto& test_case : cases) {
        // Earlier cases stashed 0, 1 and 4, so they are queued again before each request.
        put_task(0, queued());
        put_task(1, TaskStatus::Locked::wrapping(queued()));
        put_task(4, queued(), {}, "other");
        auto expected = statuses();
        for (TaskId id : test_case.stashed_ids) {
            expected.insert_or_assign(id, test_case.status);
        }
        // saves is the fixture's running count of state saves; the difference isolates this one
        // request.
        const int saved = saves;
        EXPECT_EQ(handle_stash(context, state, test_case.request), test_case.answer);
        EXPECT_EQ(statuses(), expected)
            << vemto_lib::message::debug_daemon_response(test_case.answer);
        // A change is on disk before it is answered; nothing changed, nothing to save.
        EXPECT_EQ(saves - saved, test_case.stashed_ids.empty() ? 0 : 1)
            << vemto_lib::message::debug_daemon_response(test_case.answer);
    }
}

TEST_F(QueueFixture, EnqueueQueuesStashedAndLockedTasksOrStashesThemUntilTheTime) {
    // Task 5 is stashed with a time, so the cases cover both kinds of stash.
    put_task(5, TaskStatus::Stashed{another_day});
    // Stashed and locked tasks are the ones enqueued. Without a time they become Queued, stamped
    // at the call; with a time they become Stashed until another_day. An already queued task such
    // as 0 counts as accepted when no time is given but is refused when one is. A group with no
    // tasks still succeeds, with nothing saved.
    const struct {
        EnqueueRequest request;
        DaemonResponse answer;
        std::vector<TaskId> changed;
        bool with_time;
    } cases[] = {
        {{TaskSelector{TaskSelector::All{}}, std::nullopt},
         create_success_response("All stashed tasks have been enqueued."),
         {1, 3, 5},
         false},
        {{TaskSelector{TaskSelector::All{}}, another_day},
         create_success_response("Enqueue all stashed tasks at 2033-05-18."),
         {1, 3, 5},
         true},
        {{TaskSelector{TaskSelector::Group{"nothing"}}, std::nullopt},
         create_success_response("All stashed tasks of group \"nothing\" have been enqueued."),
         {},
         false},
        {{TaskSelector{TaskSelector::Group{"default"}}, another_day},
         create_success_response("Enqueue stashed tasks of group default at 2033-05-18."),
         {1, 3, 5},
         true},
        // An already queued task counts without a time, a task stashed with a time counts with one.
        {{ids({2, 3, 0, 9}), std::nullopt},
         create_success_response(
             "Stashed tasks have been enqueued: 3, 0\nThe command failed for tasks: 2, 9"),
         {3},
         false},
        {{ids({1, 5, 0}), another_day},
         create_success_response("Stashed tasks will be enqueued at 2033-05-18: 1, 5\n"
                                 "The command failed for tasks: 0"),
         {1, 5},
         true},
        {{ids({2}), std::nullopt},
         create_failure_response("The command failed for tasks: 2"),
         {},
         false},
    };
    for (const auto& test_case : cases) {
        // Reset the tasks that the previous case changed.
        put_task(1, TaskStatus::Locked::wrapping(queued()));
        put_task(3, TaskStatus::Stashed{});
        put_task(5, TaskStatus::Stashed{another_day});
        const auto before = statuses();
        // Taken before the call, so any enqueued_at the handler writes must be at or after it.
        const DateTime earliest = DateTime::now();
        const int saved = saves;
        EXPECT_EQ(handle_enqueue(context, state, test_case.request), test_case.answer);
        EXPECT_EQ(saves - saved, test_case.changed.empty() ? 0 : 1)
            << vemto_lib::message::debug_daemon_response(test_case.answer);
        for (const auto& [id, status] : statuses()) {
            const bool changed =
                std::ranges::find(test_case.changed, id) != test_case.changed.end();
            if (!changed) {
                EXPECT_EQ(status, before.at(id)) << id;
            } else if (test_case.with_time) {
                EXPECT_EQ(status, TaskStatus(TaskStatus::Stashed{another_day})) << id;
            } else {
                const auto* now_queued = std::get_if<TaskStatus::Queued>(&status.variant);
                ASSERT_NE(now_queued, nullptr) << id;
                EXPECT_GE(now_queued->enqueued_at, earliest);
            }
        }
    }
}

using SwitchFixture = RequestFixture;

TEST_F(SwitchFixture, SwitchExchangesTheIdsAndKeepsEveryDependencyOnTheSameTask) {
    put_task(1, queued());
    put_task(2, queued());
    put_task(5, TaskStatus::Stashed{}, {1});
    put_task(6, queued(), {2});
    put_task(7, queued(), {5, 1});
    put_task(8, queued(), {2, 5});

    // Switching keeps each id in place and swaps what the two ids hold: command, status and
    // dependencies. Other tasks' dependencies follow the moved tasks. Task 6, which needed the old
    // 2, now needs 5; 7's {5, 1} comes back as {1, 2}; and 8, which needed both, keeps {2, 5}.
    EXPECT_EQ(handle_switch(context, state, SwitchRequest{2, 5}),
              create_success_response("Tasks have been switched"));
    EXPECT_EQ(task(2).original_command, "echo 5");
    EXPECT_EQ(task(2).id, 2u);
    EXPECT_EQ(task(2).status, TaskStatus(TaskStatus::Stashed{}));
    EXPECT_EQ(task(2).dependencies, (std::vector<TaskId>{1}));
    EXPECT_EQ(task(5).original_command, "echo 2");
    EXPECT_EQ(task(5).id, 5u);
    EXPECT_EQ(task(6).dependencies, (std::vector<TaskId>{5}));
    EXPECT_EQ(task(7).dependencies, (std::vector<TaskId>{1, 2}));
    EXPECT_EQ(task(8).dependencies, (std::vector<TaskId>{2, 5}));
    EXPECT_EQ(saves, 1);
}

TEST_F(SwitchFixture, SwitchGivesEachTaskTheLogItWrote) {
    put_task(2, queued());
    put_task(5, TaskStatus::Stashed{});
    vemto_test::write_file(log_file(2), "run of 2\n");
    // Task 5 starts without a log, so the first switch moves 2's log to 5 and leaves 2 with none.
    // The second switch swaps two existing logs, and the directory ends up holding exactly those
    // two files.
    std::filesystem::remove(log_file(5));

    ASSERT_EQ(handle_switch(context, state, SwitchRequest{2, 5}),
              create_success_response("Tasks have been switched"));
    EXPECT_FALSE(std::filesystem::exists(log_file(2)));
    EXPECT_EQ(vemto_test::read_file(log_file(5)), "run of 2\n");

    vemto_test::write_file(log_file(2), "run of 5\n");
    ASSERT_EQ(handle_switch(context, state, SwitchRequest{5, 2}),
              create_success_response("Tasks have been switched"));
    EXPECT_EQ(vemto_test::read_file(log_file(2)), "run of 2\n");
    EXPECT_EQ(vemto_test::read_file(log_file(5)), "run of 5\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory / "task_logs"),
                            std::filesystem::directory_iterator()),
              2);
}

TEST_F(SwitchFixture, SwitchRefusesTasksThatDoNotWaitAndATaskWithItself) {
    put_task(2, queued());
    put_task(9, running());
    // An unknown id gets the status message, even when it is paired with itself. Only equal ids of
    // a waiting task get the self-switch message.
    const struct {
        SwitchRequest request;
        const char* answer;
    } cases[] = {
        {{2, 9}, "Tasks have to be either queued or stashed."},
        {{4, 2}, "Tasks have to be either queued or stashed."},
        {{4, 4}, "Tasks have to be either queued or stashed."},
        {{2, 2}, "You cannot switch a task with itself."},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(handle_switch(context, state, test_case.request),
                  create_failure_response(test_case.answer));
    }
    // No refusal changes the task list or saves.
    EXPECT_EQ(task_ids(), (std::vector<TaskId>{2, 9}));
    EXPECT_EQ(saves, 0);
}

// Each log holds its own task's command, so that a log found with another task shows.
void expect_logs_with_their_tasks(const RequestContext& context,
                                  const vemto_lib::task::State& tasks) {
    // Each log is compared with the command its task holds now, so after a switch the logs must
    // have moved along with the commands.
    for (const auto& [id, task] : tasks.tasks) {
        EXPECT_EQ(vemto_test::read_file(context.log_file(id)), task.command) << "task " << id;
    }
}

// A switch whose save fails leaves its logs where they are, so it is undone: a later save must
// not record it without them.
TEST_F(SwitchFixture, ASwitchThatCannotBeSavedIsUndoneAndMovesNoLog) {
    // Task 4 depends on 2, and 2 depends on 3, so the switch rewrites dependencies that the undo
    // has to put back.
    put_task(2, queued(), {3});
    put_task(3, TaskStatus::Stashed{});
    put_task(4, queued(), {2});
    for (const TaskId id : {2, 3, 4}) {
        vemto_test::write_file(log_file(id), task(id).command);
    }
    const auto before = state.lock()->state;

    // With failing_saves set, the fixture's saves report a full disk.
    failing_saves = true;
    EXPECT_EQ(handle_switch(context, state, SwitchRequest{2, 3}),
              create_failure_response("Failed to save state. This is a bug: disk full"));
    EXPECT_EQ(state.lock()->state, before);
    expect_logs_with_their_tasks(*this, before);
}

// Switches saved through the daemon's saver: while a switch waits for its save to reach the
// disk, the logs stay with the tasks on disk, and a second switch waits for the first.
TEST_F(SwitchFixture, LogsMoveOnlyOnceTheSwitchIsOnDisk) {
    // A real StateSaver writing into the test directory replaces the fixture's counting saver, so
    // restore_state can read back what reached the disk.
    const state::StateFileLocation location{directory.path(), false};
    context.execution.save_state = state::StateSaves(std::make_shared<state::StateSaver>(location));
    for (const TaskId id : {0, 1, 2, 3}) {
        put_task(id, TaskStatus::Stashed{});
        vemto_test::write_file(log_file(id), task(id).command);
    }
    const auto before = state.lock()->state;

    // The flush gate holds the saver's write. wait_until_held returns once the first switch is
    // blocked in its save, and at that point no log has moved yet.
    auto& gate = vemto_test::flush_gate();
    gate.close();
    std::thread first([&] {
        EXPECT_EQ(handle_switch(context, state, SwitchRequest{0, 1}),
                  create_success_response("Tasks have been switched"));
    });
    gate.wait_until_held();
    expect_logs_with_their_tasks(*this, before);
    // Started while the first switch is held, so it has to wait for it.
    std::thread second([&] {
        EXPECT_EQ(handle_switch(context, state, SwitchRequest{1, 2}),
                  create_success_response("Tasks have been switched"));
    });
    gate.open();
    first.join();
    second.join();

    // restore_state returns a result that holds an optional state, and both layers must be
    // present. After 0 with 1 and then 1 with 2, task 1 ends with the command first held by 2,
    // which shows the second switch ran on the first one's outcome.
    const auto on_disk = state::restore_state(location);
    ASSERT_TRUE(on_disk && *on_disk);
    EXPECT_EQ(task(1).command, "echo 2");
    EXPECT_EQ((*on_disk)->state.tasks, state.lock()->state.tasks);
    expect_logs_with_their_tasks(*this, (*on_disk)->state);
}

// With an hour between passes by the clock, what a request changed is acted on within the test's
// time limit only when the request wakes the task handler.
TEST(QueueRequests, StashAndEnqueueWakeTheTaskHandler) {
    using vemto_lib::task::GroupRunState;
    // A stash time that is already due when the request arrives.
    const auto one_minute_ago = DateTime::from_unix(DateTime::now().unix_seconds() - 60, 0, 0);
    const auto task_1 = TaskSelector{TaskSelector::TaskIds{{1}}};
    // In the Enqueue case the group runs, so the woken handler starts the stashed task, which may
    // already be done when checked. In the Stash case the default group is paused, so the queued
    // task cannot start before the stash. Stashing until a past time leaves the task for the
    // handler to queue again on its next pass.
    const struct {
        const char* name;
        TaskStatus before;
        // Paused where a pass would otherwise start the task before the request.
        GroupRunState group;
        std::function<DaemonResponse(const HandlerContext&, const StateHandle&)> request;
        std::function<bool(const TaskStatus&)> acted_on;
    } cases[] = {
        {"Enqueue", TaskStatus::Stashed{std::nullopt}, GroupRunState::Running,
         [&](const HandlerContext& context, const StateHandle& state) {
             return handle_enqueue(context, state, EnqueueRequest{task_1, std::nullopt});
         },
         [](const TaskStatus& status) {
             return status.is<TaskStatus::Running>() || status.is<TaskStatus::Done>();
         }},
        {"Stash until a time already passed", RequestContext::queued(), GroupRunState::Paused,
         [&](const HandlerContext& context, const StateHandle& state) {
             return handle_stash(context, state, StashRequest{task_1, one_minute_ago});
         },
         [](const TaskStatus& status) { return status.is<TaskStatus::Queued>(); }},
    };
    for (const auto& test_case : cases) {
        RequestContext fixture;
        fixture.put_task(1, test_case.before);
        {
            auto locked = fixture.state.lock();
            locked->state.groups.at("default").status = test_case.group;
            // The loop's first pass completes this reset; from then on only a wake brings
            // another pass.
            locked->ensure_group("reset").status = GroupRunState::Reset;
        }
        // The handler loop runs on this io_context with an hour between passes, and it advances
        // only during the run_for calls below. The wake is bound to the same executor.
        asio::io_context runtime;
        fixture.context.execution.wake = scheduler::TaskHandlerWake(runtime.get_executor());
        asio::co_spawn(runtime,
                       scheduler::run_task_handler(fixture.context.execution, fixture.state,
                                                   std::chrono::hours(1)),
                       asio::detached);
        // Runs the loop in 10 ms slices until the condition holds or test::eventually gives up.
        const auto after_running = [&](const std::function<bool()>& condition) {
            return test::eventually([&] {
                runtime.run_for(std::chrono::milliseconds(10));
                return condition();
            });
        };
        // Once the reset group reads Running, the first pass is over, so any later progress needs
        // the wake.
        ASSERT_TRUE(after_running([&] {
            return fixture.state.lock()->state.groups.at("reset").status == GroupRunState::Running;
        })) << test_case.name;

        test_case.request(fixture.context, fixture.state);
        EXPECT_TRUE(after_running([&] { return test_case.acted_on(fixture.task(1).status); }))
            << test_case.name;
        // The wake's timers belong to `runtime`, which goes first.
        fixture.context.execution.wake = scheduler::TaskHandlerWake();
    }
}

}  // namespace
}  // namespace vemto::daemon::requests
