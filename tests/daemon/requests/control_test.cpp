/*
 * Tests the start, pause, kill, restart, reset and send handlers against a state whose running
 * tasks are real processes, started with `scheduler::start_tasks` as the task handler starts them.
 * The fixture puts tasks into the locked state with any status, counts saves through the base
 * fixture, and kills every task when it is destroyed. Answers are compared with their exact text,
 * including how an id list is split into tasks handled and tasks the command failed for, and
 * whether a request saved. The Send tests drive the `handle_send` coroutine on an io_context of
 * their own, alone, on two threads, or two at once on one context, to check whole, ordered writes
 * and giving up for a departed client.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cerrno>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include "daemon/requests/request_fixture.hpp"
#include "requests/add.hpp"
#include "requests/restart_reset.hpp"
#include "requests/send.hpp"
#include "requests/start_pause_kill.hpp"
#include "scheduler/kill.hpp"
#include "scheduler/shutdown.hpp"
#include "scheduler/start.hpp"
#include "scheduler/task_handler.hpp"
#include "support/fake_task_child.hpp"
#include "support/log_text.hpp"
#include "support/process_fixtures.hpp"
#include "support/run_awaitable.hpp"
#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/task_log/task_log.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto::daemon::requests {
namespace {

using test::eventually;
using vemto_lib::message::create_failure_response;
using vemto_lib::message::create_success_response;
using vemto_lib::message::KillRequest;
using vemto_lib::message::PauseRequest;
using vemto_lib::message::ResetRequest;
using vemto_lib::message::ResetTarget;
using vemto_lib::message::RestartRequest;
using vemto_lib::message::SendRequest;
using vemto_lib::message::StartRequest;
using vemto_lib::message::TaskSelector;
using vemto_lib::message::TaskSignal;
using vemto_lib::message::TaskToRestart;
using vemto_lib::task::DateTime;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskOutcome;
using vemto_lib::task::TaskStatus;

// The ids keep the given order and duplicates, which several tests rely on.
TaskSelector ids(std::vector<TaskId> task_ids) {
    return TaskSelector{TaskSelector::TaskIds{std::move(task_ids)}};
}

// Handlers against a state with real task processes started by the task handler's pass.
struct ControlHandlers : RequestFixture {
    ControlHandlers() { scheduler::initialize_worker_pools(*state.lock()); }

    // `kill_tasks` on every task, so that no `sleep 30` or `cat` survives the test.
    ~ControlHandlers() override {
        auto locked = state.lock();
        scheduler::kill_tasks(context.execution, *locked, TaskSelector{TaskSelector::All{}}, false,
                              std::nullopt);
    }

    // Creates the group and its worker pool when missing, then stores the task under the chosen
    // id; `insert_or_assign` lets a test put an existing id back to a status, as the restart test
    // does with task 1.
    void add(TaskId id, std::string command, TaskStatus status,
             const std::string& group = "default") {
        auto locked = state.lock();
        locked->ensure_group(group);
        locked->worker_pools.pools.try_emplace(group);
        auto task = vemto_lib::task::create_task(command, directory.path(), {}, group,
                                                 std::move(status), {}, 0, "label");
        task.id = id;
        locked->state.tasks.insert_or_assign(id, std::move(task));
    }

    // A task whose process runs `command`, started the way the task handler starts it.
    void add_running(TaskId id, std::string command, const std::string& group = "default") {
        // The task starts out Queued because `start_tasks` starts tasks from that status; the
        // assertion then proves a process was started for it.
        add(id, std::move(command), TaskStatus::Queued{DateTime::now()}, group);
        auto locked = state.lock();
        scheduler::start_tasks(context.execution, *locked, ids({id}));
        ASSERT_TRUE(locked->state.tasks.at(id).status.is<TaskStatus::Running>());
    }

    TaskStatus status(TaskId id) { return state.lock()->state.tasks.at(id).status; }
    GroupRunState group_status(const std::string& name) {
        return state.lock()->state.groups.at(name).status;
    }
    // One scheduler pass, where killed tasks are reaped to Done and reset groups lose their tasks,
    // as the kill and reset tests show.
    void pass() { scheduler::run_pass(context.execution, state); }
    // Only for tasks that have a process: the child found for the id is used without a null check.
    int process_of(TaskId id) { return state.lock()->worker_pools.find_child(id)->pid(); }

    // Nothing when the Send gave up because `client_gone` said so.
    std::optional<DaemonResponse> send_for(TaskId id, std::string input,
                                           std::function<bool()> client_gone) {
        // Each call runs its own io_context until the coroutine ends, so calls made on two threads
        // don't share one.
        asio::io_context io;
        return vemto_test::run_awaitable(
            io, handle_send(state, SendRequest{id, std::move(input)}, std::move(client_gone)));
    }
    DaemonResponse send(TaskId id, std::string input) {
        // `client_gone` never reports the client gone, so the Send can't give up, and `value()`
        // always finds an answer.
        return send_for(id, std::move(input), [] { return false; }).value();
    }
};

// Fixed times keep these statuses equal from one use to the next; `done_status` is a success that
// ended at time 2.
const TaskStatus queued_status = TaskStatus::Queued{DateTime::from_unix(1, 0, 0)};
const TaskStatus done_status =
    TaskStatus::Done{DateTime::from_unix(1, 0, 0), DateTime::from_unix(1, 0, 0),
                     DateTime::from_unix(2, 0, 0), TaskOutcome::Success{}};

TEST_F(ControlHandlers, StartAnswersThePartitionAndStartsOnlyWhatItReports) {
    add(1, "sleep 5", queued_status);
    add(2, "sleep 5", done_status);
    add(3, "sleep 5", TaskStatus::Locked::wrapping(queued_status));
    // Task 2 is Done and task 3 Locked, so only task 1 is started and the other two are listed as
    // failed.
    EXPECT_EQ(handle_start(context, state, StartRequest{ids({1, 2, 3})}),
              create_success_response("Tasks have been started/resumed: 1\n"
                                      "The command failed for tasks: 2, 3"));
    EXPECT_TRUE(status(1).is<TaskStatus::Running>());
    EXPECT_TRUE(status(2).is<TaskStatus::Done>());
    EXPECT_TRUE(status(3).is<TaskStatus::Locked>());

    const int saved = saves;
    // When every id fails the answer is a failure, and nothing is saved.
    EXPECT_EQ(handle_start(context, state, StartRequest{ids({2})}),
              create_failure_response("The command failed for tasks: 2"));
    EXPECT_EQ(saves, saved);
    EXPECT_EQ(handle_start(context, state, StartRequest{TaskSelector{TaskSelector::Group{"x"}}}),
              create_failure_response("Group x doesn't exists. Use one of these: [\"default\"]"));
    EXPECT_EQ(
        handle_start(context, state, StartRequest{TaskSelector{TaskSelector::Group{"default"}}}),
        create_success_response("Group \"default\" is being resumed."));
    EXPECT_EQ(handle_start(context, state, StartRequest{TaskSelector{TaskSelector::All{}}}),
              create_success_response("All groups are being resumed."));
}

// A copy of an id whose task got its process earlier in the request is not started again: it is
// warned about as a task that is not paused. Every copy was answered as started, also after a
// start that failed, and also when a copy found too few descriptors free and a later one started
// the task.
TEST_F(ControlHandlers, StartOfAnIdListedTwiceStartsItOnceAndAnswersEveryCopy) {
    // How each task is made ready before its ids are listed twice in one Start.
    enum class Before { stashed, queued, paused, failing_to_spawn, short_of_descriptors_once };
    const auto prepare = [&](TaskId id, Before before) {
        switch (before) {
            case Before::stashed:
                return add(id, "sleep 30", TaskStatus::Stashed{std::nullopt});
            case Before::queued:
                return add(id, "sleep 30", queued_status);
            case Before::paused:
                add_running(id, "sleep 30");
                handle_pause(context, state, PauseRequest{ids({id}), false});
                return;
            case Before::failing_to_spawn:
                add(id, "sleep 30", TaskStatus::Stashed{std::nullopt});
                // Spawning in a directory that doesn't exist fails, and the task ends up Done, so
                // the second copy finds a Done task.
                state.lock()->state.tasks.at(id).path = directory / "missing";
                return;
            case Before::short_of_descriptors_once:
                add(id, "sleep 30", queued_status);
                // Only the first request for log handles fails: `std::exchange` returns false the
                // first time and sets `refused`, so each later call goes to the real function.
                context.execution.create_log_handles =
                    [real = context.execution.create_log_handles, refused = false](
                        vemto_lib::task_log::TaskId task_id,
                        const std::filesystem::path& logs) mutable {
                        if (std::exchange(refused, true)) {
                            return real(task_id, logs);
                        }
                        // EMFILE marks the refusal as a shortage of descriptors, not a failed
                        // start: the task stays Queued and the second copy of id 7 starts it.
                        return vemto_lib::Result<vemto_lib::task_log::TaskLogHandles>(
                            std::unexpected(vemto_lib::error::LibraryError::IoPath{
                                vemto_lib::task_log::task_log_path(task_id, logs),
                                "getting stdout handle",
                                vemto_lib::error::IoError::from_os(EMFILE)}));
                    };
                return;
        }
    };
    // The id followed by a comma ties the warning to the task's printed form, so "1, " can't match
    // task 10.
    const std::string unpaused = "warning Tried to resume unpaused task: Task { id: ";
    const std::string failed = "warning Tried to start task with status: Done";
    const std::string short_of_descriptors = "warning Too few file descriptors free to start task ";
    const struct {
        std::vector<std::pair<TaskId, Before>> tasks;
        std::vector<TaskId> listed;
        const char* started;
        std::size_t starts;
        std::string warning;
    } cases[] = {
        {{{1, Before::stashed}}, {1, 1}, "1, 1", 1, unpaused + "1, "},
        {{{2, Before::queued}}, {2, 2}, "2, 2", 1, unpaused + "2, "},
        {{{3, Before::paused}}, {3, 3}, "3, 3", 0, unpaused + "3, "},
        {{{4, Before::stashed}, {5, Before::stashed}}, {4, 5, 4}, "4, 5, 4", 2, unpaused + "4, "},
        {{{6, Before::failing_to_spawn}}, {6, 6}, "6, 6", 0, failed},
        {{{7, Before::short_of_descriptors_once}}, {7, 7}, "7, 7", 1, short_of_descriptors + "7 "},
    };
    // The state carries over from case to case, so each case uses ids of its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.started);
        for (const auto& [id, before] : c.tasks) {
            prepare(id, before);
        }
        const vemto_test::LogCapture start_log("vemto::daemon::process_handler::start");
        const vemto_test::LogCapture spawn_log("vemto::daemon::process_handler::spawn");
        const auto answer = handle_start(context, state, StartRequest{ids(c.listed)});
        EXPECT_EQ(answer, create_success_response(std::string("Tasks have been started/resumed: ") +
                                                  c.started))
            << vemto_lib::message::debug_daemon_response(answer);
        // Spawns are counted by their info line, which only the spawn channel writes.
        EXPECT_EQ(vemto_test::log_count(spawn_log, "info Started task: "), c.starts);
        const auto logged = [&](std::string_view piece) {
            return vemto_test::log_count(start_log, piece) +
                   vemto_test::log_count(spawn_log, piece);
        };
        const std::string warnings =
            vemto_test::log_text(start_log) + vemto_test::log_text(spawn_log);
        // One copy only is warned about, as not startable or as waiting for descriptors.
        EXPECT_EQ(logged("warning Tried to ") + logged(short_of_descriptors), 1u) << warnings;
        // And the one warning is the one this case expects.
        EXPECT_EQ(logged(c.warning), 1u) << warnings;
        for (const auto& [id, before] : c.tasks) {
            // Every task runs at the end, except the one whose spawn failed.
            EXPECT_EQ(status(id).is<TaskStatus::Running>(), before != Before::failing_to_spawn)
                << id;
        }
    }
}

// The save that follows the first start already shows the paused task resumed, whatever the order
// the ids were listed in.
TEST_F(ControlHandlers, StartResumesThePausedTasksBeforeItStartsAny) {
    add_running(1, "sleep 30");
    handle_pause(context, state, PauseRequest{ids({1}), false});
    add(2, "sleep 30", queued_status);
    std::vector<bool> shown_running;
    const auto counted_save = context.execution.save_state;
    // Records, for each save during the request, whether task 1 already shows as running.
    context.execution.save_state = [&](const state::InternalState& saved) {
        shown_running.push_back(saved.state.tasks.at(1).status.is<TaskStatus::Running>());
        return counted_save(saved);
    };
    EXPECT_EQ(handle_start(context, state, StartRequest{ids({2, 1})}),
              create_success_response("Tasks have been started/resumed: 2, 1"));
    // The previous function is put back before the request's locals go, since the fixture's
    // destructor may still save.
    context.execution.save_state = counted_save;
    EXPECT_TRUE(status(2).is<TaskStatus::Running>());
    // Two saves were made, and already the first showed task 1 resumed, although id 2 was listed
    // before it.
    EXPECT_EQ(shown_running, (std::vector{true, true}));
}

// An empty list refuses nothing, so each request reaches its routine and that saves.
TEST_F(ControlHandlers, AnEmptyIdListIsSavedLikeAnyOther) {
    // Each empty list is answered with nothing after the colon and saved exactly once.
    const struct {
        std::function<DaemonResponse()> handle;
        const char* answer;
    } cases[] = {
        {[&] { return handle_start(context, state, StartRequest{ids({})}); },
         "Tasks have been started/resumed: "},
        {[&] {
             return handle_pause(context, state, PauseRequest{ids({}), false});
         },
         "Tasks have been paused: "},
        {[&] {
             return handle_kill(context, state, KillRequest{ids({}), std::nullopt});
         },
         "Tasks are being killed: "},
    };
    for (const auto& c : cases) {
        const int saved = saves;
        EXPECT_EQ(c.handle(), create_success_response(c.answer));
        EXPECT_EQ(saves, saved + 1) << c.answer;
    }
}

TEST_F(ControlHandlers, PauseSuspendsTheTreeUnlessAskedToWaitAndStartResumesIt) {
    add_running(1, "sleep 30");
    add(2, "true", queued_status);
    const int pid = process_of(1);

    // Unknown id 9 fails while task 1 is paused and its process group held stopped.
    EXPECT_EQ(
        handle_pause(context, state, PauseRequest{ids({1, 9}), false}),
        create_success_response("Tasks have been paused: 1\nThe command failed for tasks: 9"));
    EXPECT_TRUE(status(1).is<TaskStatus::Paused>());
    EXPECT_TRUE(test::group_is_held(pid));
    // Pausing tasks leaves their group running.
    EXPECT_EQ(group_status("default"), GroupRunState::Running);

    const int saved = saves;
    // Task 1 is already paused, so the second pause fails and saves nothing.
    EXPECT_EQ(handle_pause(context, state, PauseRequest{ids({1}), false}),
              create_failure_response("The command failed for tasks: 1"));
    EXPECT_EQ(saves, saved);

    EXPECT_EQ(handle_start(context, state, StartRequest{ids({1})}),
              create_success_response("Tasks have been started/resumed: 1"));
    EXPECT_TRUE(status(1).is<TaskStatus::Running>());
    // 'T' is the stopped state; the resumed process leaves it in its own time.
    EXPECT_TRUE(eventually([&] { return test::process_state(pid) != 'T'; }));

    // With the wait flag set the group is paused but its running task keeps running.
    EXPECT_EQ(handle_pause(context, state,
                           PauseRequest{TaskSelector{TaskSelector::Group{"default"}}, true}),
              create_success_response("Group \"default\" is being paused."));
    EXPECT_EQ(group_status("default"), GroupRunState::Paused);
    EXPECT_TRUE(status(1).is<TaskStatus::Running>());
    // Two saves since the count was taken: the Start and the group pause, and none for the failed
    // pause.
    EXPECT_EQ(saves, saved + 2);
}

// With its per-task counter a tree suspended twice would stay stopped after the one resume of
// the Start that follows, while shown Running.
TEST_F(ControlHandlers, PauseSuspendsAnIdListedTwiceOnceSoThatStartResumesIt) {
    const struct {
        std::vector<TaskId> paused;
        const char* answer;
        std::vector<TaskId> started;
    } cases[] = {
        {{1, 1}, "Tasks have been paused: 1, 1", {1}},
        {{2, 3, 2}, "Tasks have been paused: 2, 3, 2", {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        for (const TaskId id : c.started) {
            // A shell that starts two children and waits, so the tree holds three processes.
            add_running(id, "sleep 30 & sleep 30 & wait");
            // The whole tree is there to be held: the shell and both its children.
            ASSERT_TRUE(
                eventually([&] { return test::group_members(process_of(id)).size() == 3; }));
        }
        EXPECT_EQ(handle_pause(context, state, PauseRequest{ids(c.paused), false}),
                  create_success_response(c.answer));
        // One Start per test case, whether the pause listed the id once or twice.
        handle_start(context, state, StartRequest{ids(c.started)});
        for (const TaskId id : c.started) {
            EXPECT_TRUE(status(id).is<TaskStatus::Running>()) << id;
            EXPECT_TRUE(eventually([&] {
                // Every member of the tree, not only the shell, must leave the stopped state.
                return std::ranges::none_of(test::group_members(process_of(id)), [](int pid) {
                    return test::process_state(pid) == 'T';
                });
            })) << id;
        }
    }
}

TEST_F(ControlHandlers, KillAnswersBySelectorAndSignal) {
    struct Case {
        TaskSelector selector;
        std::optional<TaskSignal> signal;
        DaemonResponse answer;
    };
    add(1, "true", queued_status);
    // Queued task 1 has no process to kill, so that case fails; group and All kills without a
    // signal also pause, while kills with a signal only send it to running tasks.
    const Case cases[] = {
        {ids({1}), std::nullopt, create_failure_response("The command failed for tasks: 1")},
        {TaskSelector{TaskSelector::Group{"default"}}, std::nullopt,
         create_success_response("All tasks of group \"default\" are being killed. The group "
                                 "will also be paused!!!")},
        {TaskSelector{TaskSelector::Group{"default"}}, TaskSignal::SigTerm,
         create_success_response("Sending signal sigterm to all running tasks of group default.")},
        {TaskSelector{TaskSelector::All{}}, std::nullopt,
         create_success_response("All tasks are being killed. All groups will be paused!!!")},
        {TaskSelector{TaskSelector::All{}}, TaskSignal::SigStop,
         create_success_response("Sending signal sigstop to all running tasks.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handle_kill(context, state, KillRequest{c.selector, c.signal}), c.answer);
    }
    add_running(2, "sleep 30");
    // A signal and a plain kill on the same running task are both answered as kills.
    EXPECT_EQ(handle_kill(context, state, KillRequest{ids({2}), TaskSignal::SigStop}),
              create_success_response("Tasks are being killed: 2"));
    EXPECT_EQ(handle_kill(context, state, KillRequest{ids({2}), std::nullopt}),
              create_success_response("Tasks are being killed: 2"));
    pass();
    // After the pass the task must be Done with `Failed{1}`; if it is not Done, Success is
    // compared instead, and the check fails.
    EXPECT_EQ(status(2).is<TaskStatus::Done>()
                  ? std::get<TaskStatus::Done>(status(2).variant).result
                  : TaskOutcome(TaskOutcome::Success{}),
              TaskOutcome(TaskOutcome::Failed{1}));
}

TEST_F(ControlHandlers, RestartPutsDoneTasksBackInPlaceAndStartsOnlyThose) {
    add(1, "old", done_status);
    add(2, "sleep 5", queued_status);
    // Task 1 is restarted with alias "ll", path /tmp, no label and priority 5; task 2 is still
    // queued and can't be restarted.
    RestartRequest request{{TaskToRestart{1, "ll", "/tmp", std::nullopt, 5},
                            TaskToRestart{2, "true", "/", std::nullopt, 0}},
                           false,
                           true};
    EXPECT_EQ(handle_restart(context, state, request),
              create_success_response("Tasks has restarted: 1\nThe command failed for tasks: 2"));
    {
        auto locked = state.lock();
        const auto& task = locked->state.tasks.at(1);
        // A restart that doesn't start the task puts it back as Stashed with no enqueue time.
        EXPECT_EQ(task.status, TaskStatus(TaskStatus::Stashed{std::nullopt}));
        EXPECT_EQ(task.original_command, "ll");
        EXPECT_EQ(task.command, "ls -l");
        EXPECT_EQ(task.path, "/tmp");
        EXPECT_EQ(task.label, std::nullopt);
        EXPECT_EQ(task.priority, 5);
        EXPECT_EQ(locked->state.tasks.at(2).command, "sleep 5");
    }
    // One save for the restart request.
    EXPECT_EQ(saves, 1);

    // Task 1 is put back to Done, since the restart above left it stashed.
    add(1, "old", done_status);
    request.start_immediately = true;
    request.tasks[0].original_command = "sleep 5";
    handle_restart(context, state, request);
    EXPECT_TRUE(status(1).is<TaskStatus::Running>());
    // Only the restarted task starts; the one the command failed for stays queued.
    EXPECT_TRUE(status(2).is<TaskStatus::Queued>());
}

// The restart is answered with the failed save before anything starts: the new run's log would
// replace the old one while the state file still holds the old command and its result.
TEST_F(ControlHandlers, RestartToStartImmediatelyStartsNothingWhenTheSaveFails) {
    add(1, "old", done_status);
    // Old output is written into task 1's log so that any new run that replaced it would show.
    vemto_test::write_file(log_file(1), "old output\n");
    failing_saves = true;
    const RestartRequest request{.tasks = {TaskToRestart{1, "sleep 5", "/", std::nullopt, 0}},
                                 .start_immediately = true};
    EXPECT_EQ(handle_restart(context, state, request),
              create_failure_response("Failed to save state. This is a bug: disk full"));
    EXPECT_FALSE(status(1).is<TaskStatus::Running>());
    EXPECT_EQ(state.lock()->worker_pools.find_child(1), nullptr);
    EXPECT_EQ(vemto_test::read_file(log_file(1)), "old output\n");
    // The failed save asks for no shutdown.
    EXPECT_EQ(state.lock()->shutdown, std::nullopt);
}

TEST_F(ControlHandlers, ResetChecksEveryGroupFirstThenResetsAndKills) {
    add_running(1, "sleep 30");
    add(2, "true", queued_status, "other");
    const ResetRequest missing{ResetTarget{ResetTarget::Groups{{"default", "nope"}}}};
    // The unknown group is found before anything is reset, so "default", listed first, stays
    // running.
    EXPECT_EQ(handle_reset(context, state, missing),
              create_failure_response("Group 'nope' doesn't exist."));
    EXPECT_EQ(group_status("default"), GroupRunState::Running);

    const auto reset_text = create_success_response("Everything is being reset right now.");
    const int saved = saves;
    // An empty group list is answered like a reset but saves nothing.
    EXPECT_EQ(handle_reset(context, state, ResetRequest{ResetTarget{ResetTarget::Groups{{}}}}),
              reset_text);
    EXPECT_EQ(saves, saved);
    EXPECT_EQ(
        handle_reset(context, state, ResetRequest{ResetTarget{ResetTarget::Groups{{"default"}}}}),
        reset_text);
    EXPECT_EQ(group_status("default"), GroupRunState::Reset);
    // Resetting "default" leaves "other" running.
    EXPECT_EQ(group_status("other"), GroupRunState::Running);
    pass();
    // The pass carries out the reset and removes the group's task.
    EXPECT_FALSE(state.lock()->state.tasks.contains(1));
    EXPECT_EQ(handle_reset(context, state, ResetRequest{ResetTarget{ResetTarget::All{}}}),
              reset_text);
    pass();
    EXPECT_TRUE(state.lock()->state.tasks.empty());
}

TEST_F(ControlHandlers, SendWritesWholeInputsInTurnAndFailsOnceTheTaskIsGone) {
    // There is no task 1 yet, so there is no process to send to.
    EXPECT_EQ(send(1, "x"),
              create_failure_response("You can only send input to a running process."));
    // The task copies all it reads into "received" in the task's directory.
    add_running(1, "cat > received");
    const std::string big(300'000, 'a');
    const std::string other(300'000, 'b');
    // Two 300 000-byte Sends from two threads at once; each must reach the task whole.
    std::thread second([&] {
        EXPECT_EQ(send(1, other), create_success_response("Message is being send to the process."));
    });
    EXPECT_EQ(send(1, big), create_success_response("Message is being send to the process."));
    second.join();
    // An empty input is answered as sent like any other.
    EXPECT_EQ(send(1, ""), create_success_response("Message is being send to the process."));
    std::string received;
    EXPECT_TRUE(eventually([&] {
        received = vemto_test::read_file(directory / "received");
        return received.size() == big.size() + other.size();
    }));
    const int pid = process_of(1);
    {
        auto locked = state.lock();
        ASSERT_TRUE(test::kill_alone(*locked->worker_pools.find_child(1)));
    }
    // One Send's input ends before the other's starts, in whichever order they got their turn.
    EXPECT_TRUE(received == big + other || received == other + big) << received.size();
    // The kill takes effect in its own time; until every reader has gone, "late" still fits
    // into the pipe.
    EXPECT_TRUE(eventually(
        [&] { return std::ranges::all_of(test::group_members(pid), test::process_ended); }));

    // Every reader of the pipe has gone, so writing fails with EPIPE, and the answer quotes it.
    const auto answer = send(1, "late");
    EXPECT_EQ(answer, create_failure_response("Failed to send input to task 1 with err Broken pipe "
                                              "(os error 32)"));
}

TEST_F(ControlHandlers, ASendWhoseClientLeftGivesUpAndLetsTheNextOneWrite) {
    add_running(1, "sleep 30");
    int checks = 0;
    // A task that never reads lets the 1 MiB input fill the pipe; the Send checks its client again
    // while it waits, and gives up without an answer at the second check.
    EXPECT_EQ(send_for(1, std::string(1 << 20, 'x'), [&] { return ++checks == 2; }), std::nullopt);
    // Exactly two checks: it stopped as soon as the client was reported gone.
    EXPECT_EQ(checks, 2);
    {
        auto locked = state.lock();
        ASSERT_TRUE(test::kill_alone(*locked->worker_pools.find_child(1)));
    }
    // Had the abandoned Send kept its turn, this one would wait for it forever.
    EXPECT_EQ(send(1, "late"), create_failure_response("Failed to send input to task 1 with err "
                                                       "Broken pipe (os error 32)"));
}

// Text of at least `size` bytes in which no line repeats, so that a piece left out, written twice
// or put elsewhere shows.
std::string numbered_lines(const std::string& label, std::size_t size) {
    // For example label "first" gives "first 0\n", "first 1\n" and so on, stopping once `size` is
    // reached, so the text can pass `size` by part of a line.
    std::string text;
    for (int line = 0; text.size() < size; ++line) {
        text += label + " " + std::to_string(line) + "\n";
    }
    return text;
}

// Both Sends are larger than the pipe holds. The task reads only once the first has filled the
// pipe; the second comes once the task has made room, before the first has gone on.
TEST_F(ControlHandlers, TwoSendsLargerThanThePipeArriveWholeInTheOrderTheyWereAnswered) {
    const auto gate = directory / "gate";
    // The shell's first `cat` blocks opening this fifo until a writer opens it, so the task reads
    // nothing from its input before then.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    add_running(1, "cat gate; cat");
    const std::string inputs[] = {numbered_lines("first", 200 * 1024),
                                  numbered_lines("second", 200 * 1024)};
    asio::io_context io;
    std::vector<std::string> answered;
    const auto start_send = [&](const std::string& input) {
        asio::co_spawn(
            io, handle_send(state, SendRequest{1, input}, [] { return false; }),
            [&answered, &input](std::exception_ptr, std::optional<DaemonResponse> answer) {
                EXPECT_EQ(answer, create_success_response("Message is being send to the process."));
                answered.push_back(input);
            });
        // Until it waits for the pipe or for its turn.
        io.restart();
        while (io.poll() > 0) {
        }
    };
    start_send(inputs[0]);
    // Opening the gate waits for the task, and closing it lets the task go on to read its input.
    std::ofstream{gate}.close();
    // Output in the log shows the task has passed the gate and is reading the first input.
    ASSERT_TRUE(eventually([&] { return !vemto_test::read_file(log_file(1)).empty(); }));
    start_send(inputs[1]);
    io.restart();
    // Runs both Sends to their end.
    io.run();
    ASSERT_EQ(answered.size(), 2U);
    std::string received;
    EXPECT_TRUE(eventually([&] {
        received = vemto_test::read_file(log_file(1));
        return received.size() == inputs[0].size() + inputs[1].size();
    })) << received.size();
    // The log holds the inputs whole and in the order they were answered.
    EXPECT_TRUE(received == answered[0] + answered[1]);
}

// A running task holds a pending shutdown open; nothing may start meanwhile, and the answer says
// so rather than claiming a start.
TEST_F(ControlHandlers, DuringAPendingShutdownStartAndAddStartNothingAndStartSaysSo) {
    add_running(1, "sleep 30");
    // Task 1 keeps running, so the graceful shutdown stays pending through every case.
    scheduler::request_shutdown(context.execution, *state.lock(),
                                vemto_lib::message::ShutdownKind::Graceful);
    add(2, "sleep 30", queued_status);
    add(3, "sleep 30", done_status);
    add(4, "sleep 30", TaskStatus::Stashed{std::nullopt});
    const struct {
        TaskId id;
        std::function<DaemonResponse()> request;
        DaemonResponse answer;
        // Only the stashed task is expected to stay stashed; the others, the added one too, stay
        // queued.
        bool stashed = false;
    } cases[] = {
        {2, [&] { return handle_start(context, state, StartRequest{ids({2})}); },
         create_failure_response("The command failed for tasks: 2")},
        {2,
         [&] {
             return handle_start(context, state, StartRequest{ids({3, 2, 2})});
         },
         create_failure_response("The command failed for tasks: 3, 2, 2")},
        {4, [&] { return handle_start(context, state, StartRequest{ids({4})}); },
         create_failure_response("The command failed for tasks: 4"), true},
        {5,
         [&] {
             vemto_lib::message::NewTaskRequest added;
             added.command = "sleep 30";
             added.path = directory.path();
             added.group = "default";
             added.start_immediately = true;
             return handle_add(context, state, std::move(added));
         },
         DaemonResponse{DaemonResponse::AddedTask{{5, std::nullopt, false}}}},
    };
    for (const auto& c : cases) {
        const auto answer = c.request();
        EXPECT_EQ(answer, c.answer) << vemto_lib::message::debug_daemon_response(answer);
        // The start leaves each task in the status it had: queued stays queued and stashed stays
        // stashed.
        EXPECT_EQ(status(c.id).is<TaskStatus::Stashed>(), c.stashed) << c.id;
        EXPECT_EQ(status(c.id).is<TaskStatus::Queued>(), !c.stashed) << c.id;
        // And no process was started for it.
        EXPECT_FALSE(state.lock()->worker_pools.has_child(c.id)) << c.id;
    }
}

}  // namespace
}  // namespace vemto::daemon::requests
