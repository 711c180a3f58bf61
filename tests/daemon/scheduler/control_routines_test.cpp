/*
 * Tests the scheduler's control routines (kill, start, enqueuing delayed tasks, failing
 * dependants, resets and callbacks) on top of `TaskExecutionTest`. Many tests put fake children
 * into the worker pools with `add_running`, so kills, signals, suspends and resumes are counted on
 * a `FakeTaskChildRecord` instead of reaching a process. Other tests start real shell commands and
 * drive scheduler passes until a condition holds. Results are read from task and group statuses,
 * from the fixture's save counter and from captured log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "daemon/scheduler/task_execution_fixture.hpp"
#include "scheduler/callbacks.hpp"
#include "scheduler/kill.hpp"
#include "scheduler/queue_maintenance.hpp"
#include "scheduler/start.hpp"
#include "support/fake_task_child.hpp"
#include "support/log_capture.hpp"

namespace vemto::daemon::scheduler {
namespace {

using platform::EndingSignal;
using test::eventually;
using test::FakeTaskChildRecord;
using test::process_state;
using vemto_lib::message::TaskSelector;
using vemto_lib::message::TaskSignal;
using vemto_lib::task::DateTime;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskOutcome;
using vemto_lib::task::TaskStatus;
using vemto_test::LogCapture;

// Selectors used by the tests: every task, a list of ids, or one group by name.
const TaskSelector all{TaskSelector::All{}};
TaskSelector ids(std::vector<TaskId> task_ids) {
    return TaskSelector{TaskSelector::TaskIds{std::move(task_ids)}};
}
// std::getline drops each newline and gives no empty last line after a trailing one, so "a\nb\n"
// yields {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TaskSelector group(std::string name) {
    return TaskSelector{TaskSelector::Group{std::move(name)}};
}

// Tasks whose processes are fakes, for the routines' choices without real processes.
class ControlRoutines : public test::TaskExecutionTest {
  protected:
    // Runs before the base destructor, so the base's final kill_all finds no fake children left in
    // the pools.
    ~ControlRoutines() override {
        for (auto& [name, pool] : state.worker_pools.pools) {
            pool.clear();
        }
    }

    // Marks the task Running, or Paused when asked, and files a fake child made with 100 + id
    // under a fresh worker id of the group's pool; e.g. id 2 gets start time 1002 and 102.
    std::shared_ptr<FakeTaskChildRecord> add_running(TaskId id, const std::string& group_name,
                                                     bool paused = false) {
        add_task(id, "true", group_name);
        // The start time is unique per id, so a test can check that a resume keeps it.
        const DateTime start = DateTime::from_unix(1000 + static_cast<std::int64_t>(id), 0, 0);
        if (paused) {
            state.set_task_status(id, TaskStatus::Paused{start, start});
        } else {
            state.set_task_status(id, TaskStatus::Running{start, start});
        }
        auto [child, record] = test::FakeTaskChild::make(static_cast<int>(100 + id));
        state.worker_pools.insert_child(group_name, state.worker_pools.next_worker_id(group_name),
                                        id, std::move(child));
        return record;
    }

    // A stash with no time is never enqueued by the delayed-task routine; one with a time is
    // enqueued once that time has passed.
    void stash(TaskId id, std::optional<DateTime> enqueue_at) {
        state.set_task_status(id, TaskStatus::Stashed{enqueue_at});
    }

    GroupRunState group_status(const std::string& name) const {
        return state.state.groups.at(name).status;
    }
};

TEST_F(ControlRoutines, UserKillOfAGroupPausesItOnlyWhenTasksWait) {
    auto running = add_running(1, "default");
    auto paused = add_running(2, "default", true);
    add_task(3, "true");  // queued: waits
    auto elsewhere = add_running(4, "other");
    add_task(5, "true", "other");
    stash(5, std::nullopt);  // stashed without a time: does not wait

    // The fourth argument true makes a group kill pause the group, but only where a task still
    // waits.
    kill_tasks(context, state, group("default"), true, std::nullopt);
    kill_tasks(context, state, group("other"), true, std::nullopt);
    EXPECT_EQ(running->kills, 1);
    EXPECT_EQ(paused->kills, 1);
    EXPECT_EQ(elsewhere->kills, 1);
    // Default has queued task 3 waiting, so it is paused; other has only a stashed task without a
    // time, so it stays Running.
    EXPECT_EQ(group_status("default"), GroupRunState::Paused);
    EXPECT_EQ(group_status("other"), GroupRunState::Running);
    EXPECT_TRUE(status(3).is<TaskStatus::Queued>());
    EXPECT_TRUE(is_running(1));  // the next pass finishes it
    // One save per existing group killed; a group that does not exist is skipped without a save,
    // so the count stays 2.
    EXPECT_EQ(saves, 2);

    kill_tasks(context, state, group("missing"), true, std::nullopt);
    EXPECT_EQ(saves, 2);
}

TEST_F(ControlRoutines, UserKillOfAllPausesEveryGroupButOneBeingReset) {
    add_running(1, "default");
    set_group("idle", GroupRunState::Running, 1);
    set_group("resetting", GroupRunState::Reset, 1);
    add_task(2, "true", "delayed");
    stash(2, DateTime::now());

    // With the pause flag false, no group changes, so idle stays Running.
    kill_tasks(context, state, all, false, std::nullopt);
    EXPECT_EQ(group_status("idle"), GroupRunState::Running);
    // With the flag true and every task selected, all groups are paused whether or not a task
    // waits, except the one in Reset, which keeps that status.
    kill_tasks(context, state, all, true, std::nullopt);
    EXPECT_EQ(group_status("default"), GroupRunState::Paused);
    EXPECT_EQ(group_status("idle"), GroupRunState::Paused);
    EXPECT_EQ(group_status("delayed"), GroupRunState::Paused);
    EXPECT_EQ(group_status("resetting"), GroupRunState::Reset);
}

TEST_F(ControlRoutines, IdsWithoutAProcessAreWarnedAboutAndTheStateIsStillSaved) {
    LogCapture log("vemto::daemon::process_handler::kill");
    add_task(1, "true");
    // Task 1 exists but has no process and task 7 does not exist at all; both get the same
    // warning, and the state is still saved once.
    kill_tasks(context, state, ids({1, 7}), true, TaskSignal::SigTerm);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"warning Tried to kill non-existing child: 1",
                                        "warning Tried to kill non-existing child: 7"}));
    EXPECT_EQ(saves, 1);
}

// The trees of one kill are acted on together, but each task gets its own answer: the one that
// ended by itself before the kill (its exit status not yet collected) is told apart and keeps its
// exit code.
TEST_F(ControlRoutines, EachTaskOfOneKillGetsItsOwnAnswer) {
    LogCapture log("vemto::daemon::process_handler");
    add_task(1, "sleep 30");
    add_task(2, "exit 3");
    start_tasks(context, state, ids({1, 2}));
    // Task 2's shell exits with 3 at once; waiting for its process to be a zombie ('Z') makes it
    // end before the kill while its status is still uncollected.
    const int ended = state.worker_pools.find_child(2)->pid();
    ASSERT_TRUE(eventually([&] { return process_state(ended) == 'Z'; }));

    kill_tasks(context, state, ids({1, 2}), true, std::nullopt);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"info Task 2 has already finished by itself."}));
    // The killed sleep is expected as Failed{1}, while task 2 keeps its own exit code 3.
    pass_until([&] { return is_done(1) && is_done(2); });
    EXPECT_EQ(outcome(1), TaskOutcome(TaskOutcome::Failed{1}));
    EXPECT_EQ(outcome(2), TaskOutcome(TaskOutcome::Failed{3}));
}

TEST_F(ControlRoutines, SignalsReachTheTreeAndLeaveStatusesAlone) {
    struct Case {
        TaskSignal signal;
        std::vector<EndingSignal> delivered;
        int suspends;
        int resumes;
    };
    // Interrupt, terminate and kill signals reach the tree as ending signals; stop and continue
    // become one suspend or one resume. No case counts as a kill, and the task stays Running.
    const Case cases[] = {
        {TaskSignal::SigInt, {EndingSignal::Interrupt}, 0, 0},
        {TaskSignal::SigTerm, {EndingSignal::Terminate}, 0, 0},
        {TaskSignal::SigKill, {EndingSignal::Kill}, 0, 0},
        {TaskSignal::SigStop, {}, 1, 0},
        {TaskSignal::SigCont, {}, 0, 1},
    };
    // Each case takes a new task id, 1 to 5, so records and statuses do not mix.
    TaskId id = 0;
    for (const auto& c : cases) {
        auto record = add_running(++id, "default");
        kill_tasks(context, state, ids({id}), true, c.signal);
        EXPECT_EQ(record->signals, c.delivered) << fmt::format("{}", c.signal);
        EXPECT_EQ(record->suspends, c.suspends) << fmt::format("{}", c.signal);
        EXPECT_EQ(record->resumes, c.resumes) << fmt::format("{}", c.signal);
        EXPECT_EQ(record->kills, 0);
        EXPECT_TRUE(is_running(id));
    }
}

TEST_F(ControlRoutines, StartingIdsResumesPausedTasksAndStartsOthersAnywhere) {
    LogCapture log("vemto::daemon::process_handler::start");
    set_group("full", GroupRunState::Paused, 1);
    auto paused = add_running(1, "full", true);
    add_running(2, "full");
    add_task(3, "sleep 5", "full");

    // Task 1 is resumed, task 2 is already running and only draws a warning, and task 3 starts
    // although its paused group allows one task and already has two.
    start_tasks(context, state, ids({1, 2, 3}));
    EXPECT_EQ(paused->resumes, 1);
    const DateTime earlier = DateTime::from_unix(1001, 0, 0);
    // Resuming restores Running with the start time 1001 that add_running gave task 1.
    EXPECT_EQ(status(1), TaskStatus(TaskStatus::Running{earlier, earlier}));
    EXPECT_TRUE(is_running(3));
    EXPECT_EQ(group_status("full"), GroupRunState::Paused);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("warning Tried to resume unpaused task: Task {"));
    // Task 3 runs a real sleep, which this kill ends.
    kill_all();
}

TEST_F(ControlRoutines, StartingGroupsRunsThemAndResumesPausedTasksButKeepsResets) {
    set_group("paused", GroupRunState::Paused, 1);
    set_group("resetting", GroupRunState::Reset, 1);
    auto paused = add_running(1, "paused", true);
    auto running = add_running(2, "default");

    // An unknown group is skipped without a save.
    start_tasks(context, state, group("missing"));
    EXPECT_EQ(saves, 0);
    start_tasks(context, state, group("paused"));
    EXPECT_EQ(group_status("paused"), GroupRunState::Running);
    EXPECT_EQ(paused->resumes, 1);
    EXPECT_TRUE(is_running(1));
    // Starting the resetting group, alone or with all groups, leaves Reset in place; task 2 was
    // never paused, so it gets no resume. The three saves come from the paused group, the
    // resetting group and all.
    start_tasks(context, state, group("resetting"));
    start_tasks(context, state, all);
    EXPECT_EQ(group_status("resetting"), GroupRunState::Reset);
    EXPECT_EQ(running->resumes, 0);
    EXPECT_EQ(saves, 3);
}

TEST_F(ControlRoutines, DelayedTasksAreQueuedOnceTheirTimeHasCome) {
    LogCapture log("vemto::daemon::task_handler");
    for (TaskId id : {1, 2, 3, 4}) {
        add_task(id, "true");
    }
    stash(1, DateTime::now());
    // Unix time 0 lies in the past, so task 2 is due; task 3 is 60 seconds ahead and task 4 has no
    // time.
    stash(2, DateTime::from_unix(0, 0, 0));
    stash(3, DateTime::from_unix(DateTime::now().unix_seconds() + 60, 0, 0));
    stash(4, std::nullopt);
    enqueue_delayed_tasks(context, state);
    EXPECT_TRUE(status(1).is<TaskStatus::Queued>());
    EXPECT_TRUE(status(2).is<TaskStatus::Queued>());
    EXPECT_TRUE(status(3).is<TaskStatus::Stashed>());
    EXPECT_TRUE(status(4).is<TaskStatus::Stashed>());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"info Enqueuing delayed task : 1",
                                                     "info Enqueuing delayed task : 2"}));
    EXPECT_EQ(saves, 1);
    // A second call finds nothing due and does not save.
    enqueue_delayed_tasks(context, state);
    EXPECT_EQ(saves, 1);
}

TEST_F(ControlRoutines, FailedDependenciesFailOneLinkPerPassExceptInPausedGroups) {
    // Each callback appends the task's id and result as one line to a file in the work directory.
    context.callback = "echo {{ id }} {{ result }} >> " + file("callbacks").string();
    add_task(1, "exit 3");
    // Task 2 depends on task 1, task 3 on task 2, and task 4 on task 1 in the paused group held.
    add_task(2, "true", "default", 0, {1});
    add_task(3, "true", "default", 0, {2});
    set_group("held", GroupRunState::Paused, 1);
    add_task(4, "true", "held", 0, {1});
    add_task(5, "true", "default", 0, {99});  // a dependency that no task has is ignored
    stash(5, std::nullopt);
    // The pass that sees task 1 end fails task 2 at once; task 3 waits for the next one.
    pass_until([&] { return is_done(1); });
    EXPECT_EQ(outcome(2), TaskOutcome(TaskOutcome::DependencyFailed{}));
    EXPECT_TRUE(status(3).is<TaskStatus::Queued>());
    pass();
    EXPECT_EQ(outcome(3), TaskOutcome(TaskOutcome::DependencyFailed{}));
    // Task 4 also depends on failed task 1, but its group is paused, so it stays Queued.
    EXPECT_TRUE(status(4).is<TaskStatus::Queued>());
    EXPECT_EQ(group_status("default"), GroupRunState::Running);
    // Callbacks run side by side, so their lines come in any order.
    std::vector<std::string> lines;
    pass_until([&] {
        lines = lines_of(vemto_test::read_file(file("callbacks")));
        // Waits until all three callbacks have written and exited.
        return lines.size() == 3 && state.callback_processes.empty();
    });
    std::ranges::sort(lines);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"1 Failed", "2 DependencyFailed", "3 DependencyFailed"}));
}

TEST_F(ControlRoutines, ACompletedResetRemovesTheGroupsTasksAndLogs) {
    // Task 1 prints and then waits for a file that is never made, so its process stays alive.
    add_task(1, "echo output; " + wait_for("never"));
    add_task(2, "true");
    add_task(3, "true", "kept");
    pass_until([&] { return task_log(1) == "output\n"; });
    // A log for task 2, which never started, checks that the reset removes logs of tasks that did
    // not run.
    vemto_test::write_file(context.vemto_directory / "task_logs" / "2.log", "old output");
    // Reset is set on the group directly; the next pass removes nothing while task 1's process is
    // alive.
    state.state.groups.at("default").status = GroupRunState::Reset;
    pass();
    EXPECT_EQ(state.state.tasks.size(), 3u);  // a process of the group still runs

    // A kill without pausing ends task 1, and the next pass finishes the reset: tasks 1 and 2 and
    // their logs go, task 3 of group kept stays, and the group returns to Running.
    kill_tasks(context, state, group("default"), false, std::nullopt);
    pass();
    EXPECT_FALSE(state.state.tasks.contains(1));
    EXPECT_FALSE(state.state.tasks.contains(2));
    EXPECT_TRUE(state.state.tasks.contains(3));
    EXPECT_EQ(group_status("default"), GroupRunState::Running);
    EXPECT_FALSE(std::filesystem::exists(context.vemto_directory / "task_logs" / "1.log"));
    EXPECT_FALSE(std::filesystem::exists(context.vemto_directory / "task_logs" / "2.log"));
}

TEST(ShellQuote, LeavesPlainWordsAndQuotesEverythingElse) {
    // Digits, words, paths and "user@host:1%+=," come back unchanged, as does the empty string;
    // the other values are wrapped in single quotes, and an inner single quote becomes '\''
    // (close, escaped quote, reopen).
    const std::pair<std::string, std::string> cases[] = {
        {"42", "42"},
        {"Failed", "Failed"},
        {"", ""},
        {"/tmp/a-b_c.log", "/tmp/a-b_c.log"},
        {"user@host:1%+=,", "user@host:1%+=,"},
        {"a b", "'a b'"},
        {"x && y > z", "'x && y > z'"},
        {"'; touch pwned #", "''\\''; touch pwned #'"},
        {"$(id)\n`id`", "'$(id)\n`id`'"},
    };
    for (const auto& [value, quoted] : cases) {
        EXPECT_EQ(shell_quote(value), quoted) << value;
    }
}

TEST_F(ControlRoutines, CallbacksSeeTheTaskAndRunNoInjectedCommand) {
    // Placeholders give the id, result, exit code, counts of queued and stashed tasks and the
    // task's output; the file name ends with the id.
    context.callback =
        "echo {{ id }} {{ result }} {{ exit_code }} {{ queued_count }} {{ stashed_count }} "
        "{{ output }} > " +
        file("callback-").string() + "{{ id }}";
    // With one log line, only the last output line ("'; touch pwned #") reaches the callback, not
    // "first".
    context.callback_log_lines = 1;
    add_task(7, "echo first; echo \"'; touch pwned #\"; exit 3");
    add_task(8, "true", "default", 0, {7});
    pass_until([&] { return is_done(7); });
    pass_until([&] {
        return state.callback_processes.empty() && std::filesystem::exists(file("callback-7"));
    });
    // Task 8 is still queued when task 7's callback runs.
    EXPECT_EQ(vemto_test::read_file(file("callback-7")), "7 Failed 3 1 0 '; touch pwned #\n");
    // The quoted output line reached echo as one argument, so no file of that name appears in
    // either directory.
    EXPECT_FALSE(std::filesystem::exists(file("pwned")));
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "pwned"));
}

TEST_F(ControlRoutines, CallbackFailuresAreOnlyLogged) {
    LogCapture log("vemto::daemon::callbacks");
    add_task(1, "true");
    // An unknown placeholder fails rendering, which is logged as an error and adds no callback
    // process.
    context.callback = "echo {{ nonsense }}";
    spawn_callback(context, state, state.state.tasks.at(1));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with(
        "error Failed to create callback command from template with error: "));
    context.callback = "exit 4";
    spawn_callback(context, state, state.state.tasks.at(1));
    ASSERT_EQ(state.callback_processes.size(), 1u);
    // The callback's exit is collected only by reap_callbacks, so it is polled here; exit code 4
    // is just logged.
    ASSERT_TRUE(eventually([&] {
        reap_callbacks(state);
        return state.callback_processes.empty();
    }));
    EXPECT_EQ(log.lines().back(), "info Callback finished with exit code Some(4)");
}

// A crash between two starts must not lose the first: each start is on disk before the next.
TEST_F(ControlRoutines, EachTaskStartedByIdIsSavedBeforeTheNextStarts) {
    for (const TaskId id : {1, 2, 3}) {
        add_task(id, "sleep 5");
    }
    // Shared with the save, which the fixture still calls once the test has ended.
    const auto saved = std::make_shared<std::vector<std::string>>();
    // Replaces the counting save with one that records, at each save, R for each of tasks 1 to 3
    // that is Running and Q for the rest.
    context.save_state =
        [saved](const state::InternalState& saving) -> std::expected<void, state::StateFileError> {
        std::string statuses;
        for (const TaskId id : {1, 2, 3}) {
            statuses += saving.state.tasks.at(id).status.is<TaskStatus::Running>() ? 'R' : 'Q';
        }
        saved->push_back(statuses);
        return {};
    };
    start_tasks(context, state, ids({1, 2, 3}));
    ASSERT_GE(saved->size(), 3u);
    // Only the first three saves are checked: each shows one more running task, so task n was on
    // disk before task n+1 started.
    EXPECT_EQ(std::vector(saved->begin(), saved->begin() + 3),
              (std::vector<std::string>{"RQQ", "RRQ", "RRR"}));
}

}  // namespace
}  // namespace vemto::daemon::scheduler
