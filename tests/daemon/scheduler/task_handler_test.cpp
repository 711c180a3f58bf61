#include "scheduler/task_handler.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/scheduler/task_execution_fixture.hpp"
#include "errors/fatal_error.hpp"
#include "scheduler/child_action.hpp"
#include "scheduler/finish.hpp"
#include "scheduler/kill.hpp"
#include "scheduler/shutdown.hpp"
#include "scheduler/spawn.hpp"
#include "state/state_store.hpp"
#include "support/fake_task_child.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_descriptor_limit.hpp"
#include "support/scoped_env.hpp"

namespace vemto::daemon::scheduler {
namespace {

using test::eventually;
using test::process_ended;
using test::process_state;
using test::read_pids;
using vemto_lib::message::ShutdownKind;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskOutcome;
using vemto_lib::task::TaskStatus;
using vemto_test::read_file;

class TaskHandler : public test::TaskExecutionTest {
  protected:
    std::size_t pool_size(const std::string& group) const {
        return state.worker_pools.pools.at(group).size();
    }
};

TEST_F(TaskHandler, StartsByPriorityThenIdWithinTheGroupLimit) {
    for (const auto& [id, priority] : {std::pair{7, 5}, {3, 5}, {10, 9}, {1, -1}}) {
        add_task(id, "echo " + std::to_string(id) + " >> order", "default", priority);
    }
    pass_until([&] { return is_done(1); });
    EXPECT_EQ(read_file(file("order")), "10\n3\n7\n1\n");
}

TEST_F(TaskHandler, RespectsParallelLimitsAndGroupStates) {
    set_group("two", GroupRunState::Running, 2);
    set_group("unlimited", GroupRunState::Running, 0);
    set_group("paused", GroupRunState::Paused, 0);
    set_group("reset", GroupRunState::Reset, 0);
    for (TaskId id = 0; id < 4; ++id) {
        add_task(id, wait_for("go"), "two");
        add_task(10 + id, wait_for("go"), "unlimited");
        add_task(20 + id, wait_for("go"), "paused");
        add_task(30 + id, wait_for("go"), "reset");
    }
    pass();
    EXPECT_EQ(pool_size("two"), 2u);
    EXPECT_TRUE(is_running(0) && is_running(1) && !is_running(2));
    EXPECT_EQ(pool_size("unlimited"), 4u);
    EXPECT_EQ(pool_size("paused"), 0u);
    EXPECT_EQ(pool_size("reset"), 0u);

    // A paused process keeps its slot: nothing more starts until one ends.
    ASSERT_TRUE(test::suspend_alone(*state.worker_pools.find_child(0)));
    pass();
    EXPECT_EQ(pool_size("two"), 2u);
    ASSERT_TRUE(test::resume_alone(*state.worker_pools.find_child(0)));
    release("go");
    pass_until([&] { return is_done(2) && is_done(3); });
    EXPECT_EQ(outcome(2), TaskOutcome(TaskOutcome::Success{}));
    EXPECT_TRUE(status(20).is<TaskStatus::Queued>());
    // Nothing of the reset group ran, so its reset completed at the first pass.
    EXPECT_FALSE(state.state.tasks.contains(30));
}

TEST_F(TaskHandler, WaitsForDependenciesToSucceed) {
    set_group("all", GroupRunState::Running, 0);
    add_task(1, wait_for("go"), "all");
    add_task(2, "exit 0", "all", 0, {1});
    add_task(3, "exit 0", "all", 0, {42});  // a removed dependency is ignored
    add_task(4, "exit 1", "all");
    add_task(5, "exit 0", "all", 0, {4});
    pass();
    EXPECT_TRUE(is_running(1));
    EXPECT_TRUE(status(2).is<TaskStatus::Queued>());
    EXPECT_FALSE(status(3).is<TaskStatus::Queued>());
    release("go");
    pass_until([&] { return is_done(2) && is_done(4); });
    pass();
    EXPECT_EQ(outcome(2), TaskOutcome(TaskOutcome::Success{}));
    EXPECT_EQ(outcome(5), TaskOutcome(TaskOutcome::DependencyFailed{}));
}

TEST_F(TaskHandler, StartingOneTaskDirectlyIgnoresGroupStateAndKeepsOrRenewsTheEnqueueTime) {
    using vemto_lib::task::DateTime;
    const DateTime long_ago = DateTime::from_unix(1'000'000, 0, 0);
    const DateTime before = DateTime::now();
    // A paused group with its one slot taken: a direct start goes ahead all the same.
    set_group("default", GroupRunState::Paused, 1);
    add_task(1, wait_for("never"));
    state.state.tasks.at(1).status = TaskStatus::Queued{long_ago};
    add_task(2, wait_for("never"));
    state.state.tasks.at(2).status = TaskStatus::Stashed{std::nullopt};
    add_task(3, wait_for("never"));
    state.state.tasks.at(3).status =
        TaskStatus::Locked::wrapping(TaskStatus::Stashed{std::nullopt});
    add_task(4, "exit 0");
    const TaskStatus done = TaskStatus::Done{long_ago, long_ago, long_ago, TaskOutcome::Success{}};
    state.state.tasks.at(4).status = done;
    for (TaskId id = 1; id <= 5; ++id) {
        scheduler::spawn_task_process(context, state, id);
    }
    const auto enqueued_at = [&](TaskId id) {
        return std::get<TaskStatus::Running>(status(id).variant).enqueued_at;
    };
    ASSERT_TRUE(is_running(1) && is_running(2));
    EXPECT_EQ(enqueued_at(1), long_ago);
    EXPECT_LE(before, enqueued_at(2));
    // A task locked for editing stays with the client that edits it.
    EXPECT_EQ(status(3), TaskStatus::Locked::wrapping(TaskStatus::Stashed{std::nullopt}));
    EXPECT_EQ(status(4), done);
    EXPECT_EQ(pool_size("default"), 2u);
    EXPECT_EQ(state.state.groups.at("default").status, GroupRunState::Paused);
}

TEST_F(TaskHandler, ReusesTheLowestFreeWorkerId) {
    set_group("pool", GroupRunState::Running, 0);
    add_task(1, "echo $VEMTO_WORKER_ID > w1; " + wait_for("go1"), "pool");
    add_task(2, "echo $VEMTO_WORKER_ID > w2; " + wait_for("go2"), "pool");
    add_task(3, "echo $VEMTO_WORKER_ID > w3; " + wait_for("go3"), "pool");
    pass();
    release("go2");
    pass_until([&] { return is_done(2); });
    add_task(4, "echo $VEMTO_WORKER_ID > w4", "pool");
    pass_until([&] { return is_done(4); });
    EXPECT_EQ(read_file(file("w1")), "0\n");
    EXPECT_EQ(read_file(file("w2")), "1\n");
    EXPECT_EQ(read_file(file("w3")), "2\n");
    EXPECT_EQ(read_file(file("w4")), "1\n");
    EXPECT_EQ(state.state.tasks.at(4).envs.at("VEMTO_WORKER_ID"), "1");
}

TEST_F(TaskHandler, GivesTasksTheirOwnEnvironmentOnly) {
    // The template runs `env` itself, so the listing is exactly what the task got.
    context.shell_command = std::vector<std::string>{"env"};
    context.env_vars = {{"SHARED", "daemon"}, {"DAEMON_ONLY", "daemon"}};
    vemto_test::ScopedEnv environment;
    environment.set("VEMTO_TEST_DAEMON_PRIVATE", "secret");
    add_task(1, "ignored", "default", 0, {}, {{"SHARED", "task"}, {"TASK_ONLY", "task"}});
    pass_until([&] { return is_done(1); });
    EXPECT_EQ(task_log(1),
              "DAEMON_ONLY=daemon\nSHARED=task\nTASK_ONLY=task\nVEMTO_GROUP=default\n"
              "VEMTO_WORKER_ID=0\n");
    const vemto_lib::task::Environment stored = {{"SHARED", "task"},
                                                 {"TASK_ONLY", "task"},
                                                 {"VEMTO_GROUP", "default"},
                                                 {"VEMTO_WORKER_ID", "0"}};
    EXPECT_EQ(state.state.tasks.at(1).envs, stored);
}

TEST_F(TaskHandler, NoLogLineShowsEnvironmentValues) {
    std::vector<std::unique_ptr<vemto_test::LogCapture>> captures;
    for (const char* target : {"vemto::process_helper", "vemto::daemon::process_handler::spawn",
                               "vemto::daemon::process_handler::finish"}) {
        captures.push_back(std::make_unique<vemto_test::LogCapture>(target));
    }
    context.env_vars = {{"DAEMON_TOKEN", "daemon-secret-value"}};
    add_task(1, "exit 0", "default", 0, {}, {{"TASK_TOKEN", "task-secret-value"}});
    add_task(2, "exit 0", "default", 0, {}, {{"TASK_TOKEN", "task-secret-value"}});
    state.state.tasks.at(2).path = directory.path() / "missing";
    pass_until([&] { return is_done(1) && is_done(2); });
    std::string text;
    for (const auto& capture : captures) {
        for (const auto& line : capture->lines()) {
            text += line + "\n";
        }
    }
    EXPECT_NE(text.find("Inject environment variables: [\"DAEMON_TOKEN\"]"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Command that failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-value"), std::string::npos) << text;
}

TEST_F(TaskHandler, FailedSpawnEndsTheTaskWithItsReason) {
    context.pause_group_on_failure = true;
    add_task(1, "exit 0", "default", 0, {}, {{"KEPT", "as is"}});
    add_task(2, "exit 0");
    state.state.tasks.at(1).path = directory.path() / "missing";
    pass();
    ASSERT_TRUE(is_done(1));
    const std::string reason =
        "Failed to spawn child 1 with err: Os { code: 2, kind: NotFound, message: \"No such file "
        "or directory\" }";
    EXPECT_EQ(outcome(1), TaskOutcome(TaskOutcome::FailedToSpawn{reason}));
    EXPECT_EQ(task_log(1), "Vemto error, failed to spawn task. Check your command.\n" + reason);
    EXPECT_EQ(state.state.tasks.at(1).envs, (vemto_lib::task::Environment{{"KEPT", "as is"}}));
    // The failure paused the group before the next task could start.
    EXPECT_EQ(state.state.groups.at("default").status, GroupRunState::Paused);
    EXPECT_TRUE(status(2).is<TaskStatus::Queued>());
    EXPECT_EQ(pool_size("default"), 0u);
}

TEST_F(TaskHandler, ExitCodesBecomeOutcomes) {
    struct Case {
        const char* script;
        TaskOutcome outcome;
        bool pauses;
    };
    const Case cases[] = {
        {"exit 0", TaskOutcome::Success{}, false},
        {"exit 3", TaskOutcome::Failed{3}, true},
        {"kill -TERM $$", TaskOutcome::Failed{128 + 15}, true},
    };
    context.pause_group_on_failure = true;
    TaskId id = 0;
    for (const auto& [script, expected, pauses] : cases) {
        set_group("default", GroupRunState::Running, 1);
        add_task(++id, script);
        pass_until([&] { return is_done(id); });
        EXPECT_EQ(outcome(id), expected) << script;
        EXPECT_EQ(state.state.groups.at("default").status,
                  pauses ? GroupRunState::Paused : GroupRunState::Running)
            << script;
        const auto& done = std::get<TaskStatus::Done>(status(id).variant);
        EXPECT_LE(done.start, done.end);
    }
}

TEST_F(TaskHandler, PollingErrorEndsTheTaskErrored) {
    context.pause_all_on_failure = true;
    add_task(1, "exit 0");
    state.state.tasks.at(1).status =
        TaskStatus::Running{vemto_lib::task::DateTime::now(), vemto_lib::task::DateTime::now()};
    auto [child, record] = test::FakeTaskChild::make(4242);
    record->failure = std::make_error_code(std::errc::io_error);
    state.worker_pools.insert_child("default", 0, 1, std::move(child));
    const int saves_before = saves;
    pass();
    EXPECT_EQ(outcome(1), TaskOutcome(TaskOutcome::Errored{}));
    EXPECT_TRUE(record->released);
    EXPECT_EQ(state.state.groups.at("default").status, GroupRunState::Paused);
    EXPECT_EQ(saves, saves_before + 1);
}

// One write per pass where one will do: an ended task goes to disk with the start that follows
// it in the same pass, and with a save of its own when nothing starts.
TEST_F(TaskHandler, EndedTasksAreSavedWithTheNextStartOrOnTheirOwn) {
    // The fixture still saves when it ends, after this body's locals.
    auto saved = std::make_shared<std::vector<std::string>>();
    context.save_state =
        [saved](const state::InternalState& held) -> std::expected<void, state::StateFileError> {
        const auto phase = [&held](TaskId id) {
            const auto& status = held.state.tasks.at(id).status;
            return status.is<TaskStatus::Done>()      ? "done"
                   : status.is<TaskStatus::Running>() ? "running"
                                                      : "queued";
        };
        saved->push_back(fmt::format("{},{}", phase(1), phase(2)));
        return {};
    };
    add_task(1, wait_for("first"));
    add_task(2, wait_for("second"));
    pass();
    release("first");
    pass_until([&] { return is_done(1); });
    release("second");
    pass_until([&] { return is_done(2); });
    EXPECT_EQ(*saved, (std::vector<std::string>{"running,queued", "done,running", "done,done"}));
}

TEST_F(TaskHandler, PauseResumeAndKillReachTheWholeTree) {
    add_task(1, "sh -c 'sleep 30 & echo $! >> pids; wait' & echo $! >> pids; wait");
    pass();
    ASSERT_TRUE(is_running(1));
    ASSERT_TRUE(eventually([&] { return read_pids(file("pids")).size() == 2; }));
    auto tree = read_pids(file("pids"));
    tree.push_back(state.worker_pools.find_child(1)->pid());
    const auto all = [&](auto predicate) { return std::ranges::all_of(tree, predicate); };

    using scheduler::ChildAction;
    const auto act = [&](TaskId task_id, ChildAction action) {
        scheduler::ChildActionBatch batch(action);
        const bool found = batch.perform_child_action(state, task_id);
        batch.run();
        return found;
    };
    ASSERT_TRUE(act(1, ChildAction::Pause));
    EXPECT_TRUE(eventually([&] { return all([](int pid) { return process_state(pid) == 'T'; }); }));
    ASSERT_TRUE(act(1, ChildAction::Resume));
    EXPECT_TRUE(eventually([&] { return all([](int pid) { return process_state(pid) != 'T'; }); }));
    EXPECT_FALSE(act(99, ChildAction::Pause));

    kill_all();
    pass();
    EXPECT_EQ(outcome(1), TaskOutcome(TaskOutcome::Failed{1}));
    EXPECT_TRUE(eventually([&] { return all([](int pid) { return process_ended(pid); }); }));
}

TEST_F(TaskHandler, KillingATaskThatEndedByItselfKeepsItsExitCode) {
    add_task(1, "exit 5");
    pass();
    ASSERT_TRUE(is_running(1));
    // Ended but not yet seen by a pass: the kill finds nothing left to kill.
    ASSERT_TRUE(eventually([&] { return process_ended(state.worker_pools.find_child(1)->pid()); }));
    kill_all();
    pass();
    EXPECT_EQ(outcome(1), TaskOutcome(TaskOutcome::Failed{5}));
}

TEST_F(TaskHandler, KilledTasksOfAResetGroupDoNotPauseItAndItsResetCompletes) {
    context.pause_group_on_failure = true;
    add_task(1, "echo output; " + wait_for("never"));
    pass_until([&] { return task_log(1) == "output\n"; });
    state.state.groups.at("default").status = GroupRunState::Reset;
    kill_all();
    pass();
    EXPECT_TRUE(state.state.tasks.empty());
    EXPECT_EQ(state.state.groups.at("default").status, GroupRunState::Running);
    EXPECT_FALSE(std::filesystem::exists(context.vemto_directory / "task_logs" / "1.log"));
}

TEST_F(TaskHandler, FailedSaveEscalatesToAnEmergencyShutdown) {
    set_group("default", GroupRunState::Running, 0);
    add_task(1, wait_for("never"));
    add_task(2, wait_for("never"));
    fail_saves = true;
    pass();
    // The start's own save failed: the shutdown is pending, the started task was killed, and
    // nothing else started after it.
    ASSERT_EQ(state.shutdown, ShutdownKind::Emergency);
    // The same pass may already have collected the killed task's end.
    if (auto* child = state.worker_pools.find_child(1)) {
        EXPECT_EQ(child->try_wait().value(), 1);
    } else {
        EXPECT_EQ(outcome(1), TaskOutcome(TaskOutcome::Failed{1}));
    }
    EXPECT_TRUE(status(2).is<TaskStatus::Queued>());
    // A later request cannot change the kind.
    scheduler::request_shutdown(context, state, ShutdownKind::Graceful);
    EXPECT_EQ(state.shutdown, ShutdownKind::Emergency);
    EXPECT_EXIT(pass(), testing::ExitedWithCode(1), "Failed to save state during shutdown");
}

TEST_F(TaskHandler, LoopRunsPassesByItselfOnTheRuntime) {
    add_task(1, "exit 0");
    add_task(2, "exit 0", "other");
    // Pools held before the loop starts are dropped for fresh ones.
    state.worker_pools.pools.erase("other");
    StateHandle handle(std::move(state));
    asio::io_context runtime;
    asio::co_spawn(runtime, scheduler::run_task_handler(context, handle), asio::detached);
    const auto both_done = [&] {
        auto locked = handle.lock();
        return locked->state.tasks.at(1).status.is<TaskStatus::Done>() &&
               locked->state.tasks.at(2).status.is<TaskStatus::Done>();
    };
    EXPECT_TRUE(eventually([&] {
        runtime.run_for(std::chrono::milliseconds(50));
        return both_done();
    }));
    state = std::move(*handle.lock());
}

// With an hour between passes by the clock, whatever starts within the test's time limit was
// started by a pass that something woke.
TEST_F(TaskHandler, EndedTasksAndRequestsWakeTheLoopAtOnce) {
    add_task(1, wait_for("go"));
    add_task(2, "exit 0");
    StateHandle handle(std::move(state));
    asio::io_context runtime;
    context.wake = TaskHandlerWake(runtime.get_executor());
    asio::co_spawn(runtime, scheduler::run_task_handler(context, handle, std::chrono::hours(1)),
                   asio::detached);
    const auto done = [&](TaskId id) {
        return [&handle, &runtime, id] {
            runtime.run_for(std::chrono::milliseconds(10));
            return handle.lock()->state.tasks.at(id).status.is<TaskStatus::Done>();
        };
    };
    EXPECT_TRUE(eventually([&] {
        runtime.run_for(std::chrono::milliseconds(10));
        return handle.lock()->state.tasks.at(1).status.is<TaskStatus::Running>();
    }));
    // The slot that task 1 frees goes to task 2.
    release("go");
    EXPECT_TRUE(eventually(done(2)));
    // Whatever woke the loop on the way has had its pass.
    runtime.run_for(std::chrono::milliseconds(20));

    // A request that queues a task, from another thread.
    std::thread request([&] {
        {
            auto locked = handle.lock();
            auto task = locked->state.tasks.at(2);
            task.id = 3;
            task.status = TaskStatus::Queued{vemto_lib::task::DateTime::now()};
            locked->state.tasks.emplace(3, std::move(task));
        }
        context.wake.notify();
    });
    request.join();
    EXPECT_TRUE(eventually(done(3)));
    state = std::move(*handle.lock());
    // The wake's timer belongs to `runtime`, which goes before the fixture.
    context.wake = TaskHandlerWake();
}

// Clients may queue tasks in a group without a limit faster than a pass starts and saves them
// one by one; the pass still ends and the next one sees what ended meanwhile.
TEST_F(TaskHandler, APassStartsTheTasksQueuedWhenItBeganAndTheNextPassThoseQueuedMeanwhile) {
    set_group("default", GroupRunState::Running, 0);
    for (TaskId id = 0; id < 3; ++id) {
        add_task(id, "true");
    }
    const auto saver = context.save_state;
    TaskId next_id = 3;
    // Each save lets a client queue one more task, up to a bound that ends a pass that would
    // start them all.
    context.save_state = [&](const InternalState&) -> std::expected<void, state::StateFileError> {
        if (next_id < 20) {
            add_task(next_id++, "true");
        }
        return {};
    };
    const auto queued = [&](TaskId id) { return status(id).is<TaskStatus::Queued>(); };
    pass();
    EXPECT_EQ(next_id, 6u);
    for (TaskId id = 0; id < next_id; ++id) {
        EXPECT_EQ(queued(id), id >= 3) << id;
    }
    pass();
    for (TaskId id = 3; id < 6; ++id) {
        EXPECT_FALSE(queued(id)) << id;
    }
    context.save_state = saver;
}

// Each save waits for task 0's process to end, so the step after its start finds it ended.
// Captures nothing: the fixture saves once more after the test's body.
std::expected<void, state::StateFileError> save_once_task_0_ended(
    const state::InternalState& held) {
    if (const auto* first = held.worker_pools.find_child(0)) {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(first->pid()), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
    }
    return {};
}

// A long pass holds nothing that ended: the task that ended after the pass's first start is Done
// before the next start, its slot and descriptor given back.
TEST_F(TaskHandler, ALongPassCollectsEachEndedTaskBeforeItsNextStart) {
    set_group("default", GroupRunState::Running, 0);
    for (TaskId id = 0; id < 10; ++id) {
        add_task(id, "true");
    }
    context.save_state = save_once_task_0_ended;
    pass();
    ASSERT_TRUE(is_done(0));
    EXPECT_EQ(outcome(0), TaskOutcome(TaskOutcome::Success{}));
    const auto& second = status(1);
    const auto second_start = second.is<TaskStatus::Running>()
                                  ? std::get<TaskStatus::Running>(second.variant).start
                                  : std::get<TaskStatus::Done>(second.variant).start;
    EXPECT_LE(std::get<TaskStatus::Done>(status(0).variant).end, second_start);
}

// A task collected in the middle of a pass decides for the queue at once, as one collected by
// the pass's first step: its dependents fail in the same pass.
TEST_F(TaskHandler, ATaskThatFailsInTheMiddleOfAPassFailsItsDependentsInThatPass) {
    set_group("default", GroupRunState::Running, 0);
    add_task(0, "exit 3");
    add_task(1, "true", "default", 0, {0});
    for (TaskId id = 2; id < 10; ++id) {
        add_task(id, "true");
    }
    context.save_state = save_once_task_0_ended;
    pass();
    ASSERT_TRUE(is_done(0));
    EXPECT_EQ(outcome(0), TaskOutcome(TaskOutcome::Failed{3}));
    ASSERT_TRUE(is_done(1));
    EXPECT_EQ(outcome(1), TaskOutcome(TaskOutcome::DependencyFailed{}));
}

template <typename Status>
std::ptrdiff_t tasks_in(const InternalState& state) {
    return std::ranges::count_if(state.state.tasks, [](const auto& entry) {
        return entry.second.status.template is<Status>();
    });
}

TEST_F(TaskHandler, TooFewFreeDescriptorsKeepTasksAsTheyAreUntilRunningTasksEnd) {
    const vemto_test::LogCapture spawn_log("vemto::daemon::process_handler::spawn");
    const auto shortage_warnings = [&] {
        return std::ranges::count_if(spawn_log.lines(), [](const std::string& line) {
            return line.starts_with("warning Too few file descriptors free");
        });
    };
    context.callback = "echo called";
    set_group("default", GroupRunState::Running, 0);
    constexpr TaskId waiting = 12;
    for (TaskId id = 0; id < waiting; ++id) {
        add_task(id, wait_for("go"));
    }
    add_task(waiting, "true");
    state.state.tasks.at(waiting).status = TaskStatus::Stashed{std::nullopt};
    const vemto_test::ScopedDescriptorLimit limit(24);

    pass();
    const auto running = tasks_in<TaskStatus::Running>(state);
    EXPECT_GT(running, 0);
    EXPECT_EQ(running + tasks_in<TaskStatus::Queued>(state), std::ptrdiff_t{waiting});
    EXPECT_EQ(shortage_warnings(), 1);
    // Nothing ended, so nothing changes, nothing is saved and the shortage is not logged again;
    // a direct start leaves its task as it was and reports that it did not start it.
    const int saves_before = saves;
    pass();
    EXPECT_FALSE(scheduler::spawn_task_process(context, state, waiting));
    EXPECT_EQ(tasks_in<TaskStatus::Running>(state), running);
    EXPECT_EQ(saves, saves_before);
    EXPECT_TRUE(status(waiting).is<TaskStatus::Stashed>());
    EXPECT_EQ(shortage_warnings(), 1);
    EXPECT_TRUE(state.callback_processes.empty());

    release("go");
    pass_until([&] { return tasks_in<TaskStatus::Done>(state) == std::ptrdiff_t{waiting}; });
    for (TaskId id = 0; id < waiting; ++id) {
        EXPECT_EQ(outcome(id), TaskOutcome(TaskOutcome::Success{})) << id;
    }
    // Starts have succeeded since: the next shortage is logged again. The callbacks of the ending
    // tasks may have made short shortages of their own meanwhile, each logged once.
    const auto warnings_before = shortage_warnings();
    for (TaskId id = waiting + 1; id <= 2 * waiting; ++id) {
        add_task(id, wait_for("again"));
    }
    pass();
    EXPECT_EQ(shortage_warnings(), warnings_before + 1);
    release("again");
}

// The count may find enough descriptors free and the log's creation still find none, when clients
// or another process took them meanwhile: the task waits as it would have for the count.
TEST_F(TaskHandler, ALogThatCannotBeMadeForWantOfDescriptorsLeavesItsTaskAsItWas) {
    for (const int error : {EMFILE, ENFILE}) {
        const vemto_test::LogCapture spawn_log("vemto::daemon::process_handler::spawn");
        context.callback = "echo called";
        add_task(0, "true");
        const auto real_creation = context.create_log_handles;
        context.create_log_handles = [error](vemto_lib::task_log::TaskId task_id,
                                             const std::filesystem::path& directory) {
            return vemto_lib::Result<vemto_lib::task_log::TaskLogHandles>(
                std::unexpected(vemto_lib::error::LibraryError::IoPath{
                    vemto_lib::task_log::task_log_path(task_id, directory), "getting stdout handle",
                    vemto_lib::error::IoError::from_os(error)}));
        };
        const int saves_before = saves;
        pass();
        EXPECT_TRUE(status(0).is<TaskStatus::Queued>()) << error;
        EXPECT_EQ(saves, saves_before) << error;
        EXPECT_TRUE(state.callback_processes.empty()) << error;
        EXPECT_EQ(std::ranges::count_if(spawn_log.lines(),
                                        [](const std::string& line) {
                                            return line.starts_with(
                                                "warning Too few file descriptors free to start "
                                                "task 0");
                                        }),
                  1)
            << error;

        context.create_log_handles = real_creation;
        pass_until([&] { return status(0).is<TaskStatus::Done>(); });
        EXPECT_EQ(outcome(0), TaskOutcome(TaskOutcome::Success{})) << error;
        pass_until([&] { return state.callback_processes.empty(); });
        state.state.tasks.erase(0);
    }
}

// Any other failure to make a task's log breaks what the daemon relies on.
TEST_F(TaskHandler, ALogThatCannotBeMadeForAnotherReasonEndsTheDaemon) {
    add_task(0, "true");
    context.create_log_handles = [](vemto_lib::task_log::TaskId task_id,
                                    const std::filesystem::path& directory) {
        return vemto_lib::Result<vemto_lib::task_log::TaskLogHandles>(
            std::unexpected(vemto_lib::error::LibraryError::IoPath{
                vemto_lib::task_log::task_log_path(task_id, directory), "getting stdout handle",
                vemto_lib::error::IoError::from_os(EACCES)}));
    };
    EXPECT_EXIT(pass(), testing::ExitedWithCode(errors::exit_code_before_hook),
                "Failed to create child log files");
}

// The loop's thread also runs the listener: a connection that is waiting when a pass begins is
// accepted before the pass's second start, however long the queue.
TEST_F(TaskHandler, TheLoopsOtherWorkRunsBetweenTwoStartsOfAPass) {
    set_group("default", GroupRunState::Running, 0);
    for (TaskId id = 0; id < 3; ++id) {
        add_task(id, "true");
    }
    StateHandle handle(std::move(state));
    asio::io_context runtime(1);
    asio::local::stream_protocol::socket reader(runtime);
    asio::local::stream_protocol::socket writer(runtime);
    asio::local::connect_pair(reader, writer);
    std::array<char, 1> byte{};
    std::optional<std::size_t> started_when_read;
    reader.async_read_some(asio::buffer(byte), [&](std::error_code, std::size_t) {
        const auto locked = handle.lock();
        started_when_read = static_cast<std::size_t>(
            std::ranges::count_if(locked->state.tasks, [](const auto& entry) {
                return !entry.second.status.template is<TaskStatus::Queued>();
            }));
    });
    writer.write_some(asio::buffer(std::string_view("x")));
    asio::co_spawn(runtime, scheduler::run_task_handler(context, handle, std::chrono::hours(1)),
                   asio::detached);
    EXPECT_TRUE(eventually([&] {
        runtime.run_for(std::chrono::milliseconds(10));
        const auto locked = handle.lock();
        return std::ranges::all_of(locked->state.tasks, [](const auto& entry) {
            return entry.second.status.template is<TaskStatus::Done>();
        });
    }));
    EXPECT_EQ(started_when_read, 1u);
    state = std::move(*handle.lock());
    // The wake's timers belong to `runtime`, which goes before the fixture.
    context.wake = TaskHandlerWake();
}

TEST_F(TaskHandler, ShutdownEndsEvenWhenThePidFileCannotBeRemoved) {
    // A non-empty directory in the pid file's place cannot be removed.
    std::filesystem::create_directories(context.pid_file / "inside");
    scheduler::request_shutdown(context, state, ShutdownKind::Graceful);
    EXPECT_EXIT(pass(), testing::ExitedWithCode(0),
                "Failed to cleanup pid during shutdown.\nI/O error at path .*vemto.pid\" while "
                "removing pid file");
}

struct ShutdownCase {
    std::vector<ShutdownKind> requests;
    bool save_fails;
    int exit_code;
};

class Shutdown : public test::TaskExecutionTest,
                 public testing::WithParamInterface<ShutdownCase> {};

TEST_P(Shutdown, EndsOnceNoTaskRunsWithTheFirstKindsCode) {
    const auto& [requests, save_fails, exit_code] = GetParam();
    add_task(1, wait_for("never"));
    add_task(2, "exit 0");
    pass();
    ASSERT_TRUE(is_running(1));
    { std::ofstream(context.pid_file) << "123"; }
    const state::StateFileLocation location{context.vemto_directory, false};
    context.save_state =
        [location, fails = save_fails](
            const state::InternalState& saved) -> std::expected<void, state::StateFileError> {
        if (fails) {
            return std::unexpected(state::StateFileError{"disk full", std::nullopt});
        }
        return state::save_state(saved, location);
    };
    for (const auto kind : requests) {
        scheduler::request_shutdown(context, state, kind);
    }
    // The killed task still ends and is recorded while the shutdown is pending; a change that
    // waits for the next save follows.
    scheduler::handle_finished_tasks(context, state);
    state.state.groups.at("default").parallel_tasks = 7;
    EXPECT_EXIT(
        {
            pass();
            std::exit(99);
        },
        testing::ExitedWithCode(exit_code),
        save_fails ? "Failed to save state during shutdown" : "");
    EXPECT_FALSE(std::filesystem::exists(context.pid_file));
    auto restored = state::restore_state(location);
    ASSERT_TRUE(restored.has_value());
    if (save_fails) {
        EXPECT_FALSE(restored->has_value());
        return;
    }
    // The last save holds everything recorded while the shutdown was pending.
    ASSERT_TRUE(restored->has_value());
    EXPECT_EQ((*restored)->state.groups.at("default").parallel_tasks, 7u);
    const auto& task = (*restored)->state.tasks.at(1);
    ASSERT_TRUE(task.status.is<TaskStatus::Done>());
    EXPECT_EQ(std::get<TaskStatus::Done>(task.status.variant).result,
              TaskOutcome(TaskOutcome::Failed{1}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Shutdown,
    testing::Values(ShutdownCase{{ShutdownKind::Graceful}, false, 0},
                    ShutdownCase{{ShutdownKind::Emergency}, false, 1},
                    ShutdownCase{{ShutdownKind::Graceful, ShutdownKind::Emergency}, false, 0},
                    ShutdownCase{{ShutdownKind::Emergency, ShutdownKind::Graceful}, false, 1},
                    ShutdownCase{{ShutdownKind::Graceful}, true, 0}));

}  // namespace
}  // namespace vemto::daemon::scheduler

namespace vemto::daemon::scheduler {
namespace {

// The last save of a completing shutdown keeps the lock to the end of the process: a holder
// that waits for the lock never gets it while that save is being written.
TEST(TaskHandlerDeathTest, ACompletingShutdownLetsNoOtherHolderInDuringItsLastSave) {
    const vemto_test::TempDir directory;
    const state::StateFileLocation location{directory.path(), false};
    ExecutionContext context;
    context.vemto_directory = directory.path();
    context.pid_file = directory / "vemto.pid";
    context.save_state = state::StateSaves(std::make_shared<state::StateSaver>(location));
    const state::StateHandle state(state::new_state());
    {
        // Enough tasks for the write to take a while.
        auto locked = state.lock();
        const auto then = vemto_lib::task::DateTime::from_unix(1'700'000'000, 0, 0);
        for (TaskId id = 0; id < 50'000; ++id) {
            auto task = vemto_lib::task::create_task(
                "true", directory.path(), {}, "default",
                TaskStatus::Done{then, then, then, TaskOutcome::Success{}}, {}, 0, std::nullopt);
            task.id = id;
            locked->state.tasks.emplace(id, std::move(task));
        }
        locked->shutdown = ShutdownKind::Graceful;
    }
    const auto let_in = directory / "let in";
    EXPECT_EXIT(
        {
            std::thread other_holder([&] {
                while (true) {
                    if (std::filesystem::exists(location.temporary_file())) {
                        auto locked = state.lock();
                        if (std::filesystem::exists(location.temporary_file())) {
                            std::ofstream(let_in) << "in";
                        }
                    }
                }
            });
            other_holder.detach();
            run_pass(context, state);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(let_in));
    EXPECT_TRUE(std::filesystem::exists(location.state_file()));
}

}  // namespace
}  // namespace vemto::daemon::scheduler

namespace vemto::daemon::scheduler {
namespace {

using vemto_lib::task::DateTime;

// Nothing is enqueued while a shutdown is pending, so a stashed task whose time has passed stays
// stashed for as long as a task still runs: that time must not end every pause at once.
TEST_F(TaskHandler, APassedEnqueueTimeDuringAPendingShutdownLeavesTheWholePause) {
    add_task(1, "true");
    state.set_task_status(1, TaskStatus::Running{DateTime::now(), DateTime::now()});
    state.worker_pools.insert_child("default", 0, 1, test::FakeTaskChild::make(101).first);
    add_task(2, "true");
    const auto passed = DateTime::from_unix(DateTime::now().unix_seconds() - 60, 0, 0);
    state.set_task_status(2, TaskStatus::Stashed{passed});
    state.shutdown = ShutdownKind::Graceful;

    pass();
    ASSERT_TRUE(status(2).is<TaskStatus::Stashed>());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_GE(pause_end(state, longest_pause_between_passes),
              before + longest_pause_between_passes);
    state.worker_pools.pools.at("default").clear();
}

}  // namespace
}  // namespace vemto::daemon::scheduler

namespace vemto::daemon::scheduler {
namespace {

using Clock = std::chrono::steady_clock;

// The loop's thread also runs the listener. However often the wake is notified, a socket whose
// bytes (or connection) are there when the loop waits has its completion run before the wait
// ends: the accept of a new client must not wait for the queue to go quiet.
struct TurnCase {
    const char* name;
    // Awaited on the loop right after the socket became ready.
    asio::awaitable<void> (*wait)(const TaskHandlerWake&);
};

class TaskHandlerWakeTurn : public testing::TestWithParam<TurnCase> {};

TEST_P(TaskHandlerWakeTurn, ASocketThatIsReadyCompletesBeforeTheWaitEnds) {
    asio::io_context loop(1);
    const TaskHandlerWake wake(loop.get_executor());
    asio::local::stream_protocol::socket reader(loop);
    asio::local::stream_protocol::socket writer(loop);
    asio::local::connect_pair(reader, writer);
    std::array<char, 1> byte{};
    std::vector<std::string> order;
    auto waiting = [&]() -> asio::awaitable<void> {
        // Nothing to read yet: the read waits in the reactor, as the listener's accept does.
        reader.async_read_some(asio::buffer(byte),
                               [&](std::error_code, std::size_t) { order.emplace_back("read"); });
        writer.write_some(asio::buffer(std::string_view("x")));
        auto wait = GetParam().wait(wake);
        co_await std::move(wait);
        order.emplace_back("waited");
    };
    asio::co_spawn(loop, waiting(), asio::detached);
    // The wait is an hour long by the clock unless it ends early, as it should.
    loop.run_for(std::chrono::seconds(30));
    EXPECT_EQ(order, (std::vector<std::string>{"read", "waited"}));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, TaskHandlerWakeTurn,
    testing::Values(TurnCase{"PendingWake",
                             [](const TaskHandlerWake& wake) -> asio::awaitable<void> {
                                 wake.notify();
                                 auto wait = wake.wait_until(Clock::now() + std::chrono::hours(1));
                                 co_await std::move(wait);
                             }},
                    TurnCase{"BetweenSteps",
                             [](const TaskHandlerWake& wake) -> asio::awaitable<void> {
                                 auto turn = wake.give_way();
                                 co_await std::move(turn);
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

// A child that ended during a pass's steps still cuts the pause after the pass short.
TEST(TaskHandlerWake, ANotificationOutlastsTheTurnsBetweenSteps) {
    asio::io_context loop(1);
    const TaskHandlerWake wake(loop.get_executor());
    bool waited = false;
    auto pass = [&]() -> asio::awaitable<void> {
        wake.notify();
        auto turn = wake.give_way();
        co_await std::move(turn);
        auto pause = wake.wait_until(Clock::now() + std::chrono::hours(1));
        co_await std::move(pause);
        waited = true;
    };
    asio::co_spawn(loop, pass(), asio::detached);
    loop.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(waited);
}

}  // namespace
}  // namespace vemto::daemon::scheduler
