#include "platform/task_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/pipe.hpp"
#include "platform/process_spawn.hpp"
#include "platform/process_tree.hpp"
#include "support/fake_task_child.hpp"
#include "support/process_fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vemto::daemon::platform {
namespace {

using test::eventually;
using test::process_ended;
using test::process_state;
using test::read_pids;
using vemto_test::read_file;

// The poll's answer, with an error shown as -1000 so that comparisons stay simple.
std::optional<int> polled(vemto::daemon::platform::TaskChild& child) {
    auto result = child.try_wait();
    return result ? *result : std::optional<int>(-1000);
}

class TaskProcess : public testing::Test {
  protected:
    std::unique_ptr<vemto::daemon::platform::TaskChild> start(
        const std::string& script, std::vector<std::string> environment = {}) {
        auto child = start_task_process(shell(script, std::move(environment)));
        EXPECT_TRUE(child.has_value()) << child.error().message();
        return child ? std::move(*child) : nullptr;
    }

    SpawnRequest shell(const std::string& script, std::vector<std::string> environment = {}) {
        SpawnRequest request;
        request.program = "sh";
        request.arguments = {"-c", script};
        request.environment = std::move(environment);
        request.working_directory = directory.path();
        return request;
    }

    // Waits for a task script to list the ids of the processes it started, one a line.
    std::vector<int> await_pids(std::size_t count) {
        const auto file = directory.path() / "pids";
        EXPECT_TRUE(eventually([&] { return read_pids(file).size() >= count; }));
        return read_pids(file);
    }

    vemto_test::TempDir directory;
};

TEST_F(TaskProcess, RunsWithGivenEnvironmentDirectoryAndHandles) {
    const auto log_path = directory.path() / "task.log";
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    vemto_test::ScopedEnv daemon_environment;
    daemon_environment.set("VEMTO_TEST_DAEMON_ONLY", "leaked");
    auto request = shell(
        "echo \"[$GREETING][$VEMTO_TEST_DAEMON_ONLY]\"; pwd; echo to-stderr >&2; "
        "read line; echo \"stdin:$?\"",
        {"GREETING=hello world"});
    request.stdout_fd = log;
    request.stderr_fd = log;
    auto child = start_task_process(request);
    ::close(log);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    // The task's standard input stays open until its handle goes: `read` gets end-of-file then.
    EXPECT_EQ(polled(**child), std::optional<int>());
    child->reset();
    EXPECT_TRUE(
        eventually([&] { return read_file(log_path).find("stdin:") != std::string::npos; }));
    EXPECT_EQ(read_file(log_path),
              "[hello world][]\n" + directory.path().string() + "\nto-stderr\nstdin:1\n");
}

TEST_F(TaskProcess, ExitCodesAreReapedOnceAndKept) {
    struct Case {
        const char* script;
        int code;
    };
    for (const auto& [script, code] : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"exit 255", 255},
                                       Case{"kill -TERM $$", 128 + 15}}) {
        auto child = start(script);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->wait(), code) << script;
        EXPECT_EQ(polled(*child), std::optional<int>(code)) << script;
        EXPECT_EQ(child->wait(), code) << script;
    }
}

TEST_F(TaskProcess, TryWaitReportsRunningThenTheCode) {
    auto child = start("read line; exit 4");
    ASSERT_TRUE(child);
    EXPECT_EQ(polled(*child), std::optional<int>());
    EXPECT_TRUE(test::kill_alone(*child).has_value());
    EXPECT_TRUE(eventually([&] { return polled(*child) == std::optional<int>(1); }));
}

TEST_F(TaskProcess, StartFailuresComeBackAsOsErrors) {
    struct Case {
        std::string program;
        std::optional<std::filesystem::path> directory;
        std::errc error;
    };
    const auto script = directory.path() / "not-executable.sh";
    { std::ofstream(script) << "#!/bin/sh\n"; }
    for (const auto& [program, working_directory, error] :
         {Case{"sh", directory.path() / "missing", std::errc::no_such_file_or_directory},
          Case{"no-such-program-anywhere", std::nullopt, std::errc::no_such_file_or_directory},
          Case{"/no/such/program", std::nullopt, std::errc::no_such_file_or_directory},
          Case{script.string(), std::nullopt, std::errc::permission_denied},
          Case{"", std::nullopt, std::errc::no_such_file_or_directory}}) {
        SpawnRequest request;
        request.program = program;
        request.working_directory = working_directory;
        auto child = start_task_process(request);
        ASSERT_FALSE(child.has_value()) << program;
        EXPECT_TRUE(child.error() == error) << program << ": " << child.error().message();
    }
}

TEST_F(TaskProcess, LeadsItsOwnSessionAndProcessGroup) {
    auto child = start("read line");
    ASSERT_TRUE(child);
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    EXPECT_EQ(::getsid(child->pid()), child->pid());
    ASSERT_TRUE(test::kill_alone(*child).has_value());
    EXPECT_EQ(child->wait(), 1);
}

TEST_F(TaskProcess, InheritsNoDescriptorOfTheDaemon) {
    // Left without close-on-exec on purpose: even a careless descriptor must not leak.
    const int careless = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(careless, 0);
    ASSERT_EQ(::dup2(careless, 50), 50);
    auto child = start("ls -l /proc/$$/fd > fds");
    ::close(careless);
    ::close(50);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), 0);
    const auto listing = read_file(directory.path() / "fds");
    EXPECT_EQ(listing.find("/dev/null"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(" 50 ->"), std::string::npos) << listing;
}

TEST_F(TaskProcess, ProgramIsFoundOnTheDaemonsPathNotTheTasks) {
    auto child = start("exit 0", {"PATH=/nowhere"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(TaskProcess, TreeListsDescendantsBeforeTheirParentsAndTheLeaderLast) {
    auto child = start("sh -c 'echo $$ >> pids; sleep 30 & echo $! >> pids; wait' & wait");
    ASSERT_TRUE(child);
    const auto pids = await_pids(2);
    const int middle = pids[0];
    const int grandchild = pids[1];
    const auto tree = process_tree(child->pid());
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree.back(), child->pid());
    const auto position = [&](int pid) { return std::ranges::find(tree, pid) - tree.begin(); };
    ASSERT_LT(position(grandchild), static_cast<long>(tree.size()));
    ASSERT_LT(position(middle), static_cast<long>(tree.size()));
    EXPECT_LT(position(grandchild), position(middle));
    ASSERT_TRUE(test::kill_alone(*child).has_value());
}

TEST_F(TaskProcess, SuspendAndResumeReachTheWholeTreeAndCount) {
    // One grandchild starts a session of its own and is only found through its parent.
    auto child = start(
        "sh -c 'sleep 30 & echo $! >> pids; setsid sleep 30 & echo $! >> pids; wait' & "
        "echo $! >> pids; wait");
    ASSERT_TRUE(child);
    auto pids = await_pids(3);
    ASSERT_TRUE(eventually([&] {
        return std::ranges::count_if(pids, [](int pid) { return ::getsid(pid) == pid; }) == 1;
    }));
    pids.push_back(child->pid());
    const auto all_in_state = [&](bool stopped) {
        return std::ranges::all_of(pids,
                                   [&](int pid) { return (process_state(pid) == 'T') == stopped; });
    };

    ASSERT_TRUE(test::suspend_alone(*child).has_value());
    EXPECT_TRUE(eventually([&] { return all_in_state(true); }));
    ASSERT_TRUE(test::suspend_alone(*child).has_value());
    ASSERT_TRUE(test::resume_alone(*child).has_value());
    // One resume after two suspends leaves the tree stopped.
    EXPECT_TRUE(all_in_state(true));
    ASSERT_TRUE(test::resume_alone(*child).has_value());
    EXPECT_TRUE(eventually([&] { return all_in_state(false); }));
    // An extra resume is harmless and does not bank a suspension.
    ASSERT_TRUE(test::resume_alone(*child).has_value());
    ASSERT_TRUE(test::suspend_alone(*child).has_value());
    EXPECT_TRUE(eventually([&] { return all_in_state(true); }));

    ASSERT_TRUE(test::kill_alone(*child).has_value());
    EXPECT_EQ(child->wait(), 1);
}

// Goes back and forth between a process group of its own and the task's, starting a child in
// each: a stop that came while it was in its own group does not hold it once it is back.
constexpr std::string_view group_switcher = R"(
import os, signal, time
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
task_group = os.getpgrp()
while True:
    for group in (0, task_group):
        os.setpgid(0, group)
        if os.fork() == 0:
            time.sleep(0.3)
            os._exit(0)
        time.sleep(0.002)
)";

// Trees that keep starting children: a child the shell was starting as the stop came is held
// too, and so is one that left the group for a session of its own just before, and one that came
// back to the group after the group was stopped.
TEST_F(TaskProcess, SuspendHoldsWhatTheTreeStartsMeanwhile) {
    vemto_test::write_file(directory.path() / "switcher.py", group_switcher);
    for (const char* script :
         {"while :; do sleep 5 & sleep 0.001; done", "while :; do setsid sleep 0.3 & done",
          "python3 switcher.py & wait"}) {
        auto child = start(script);
        ASSERT_TRUE(child);
        const int leader = child->pid();
        // The leader's session, and what left it for sessions of its own.
        const auto tree = [&] {
            std::vector<int> pids;
            for (const auto& entry : test::all_processes()) {
                if (entry.session == leader || entry.group == leader || entry.parent == leader) {
                    pids.push_back(entry.pid);
                }
            }
            return pids;
        };
        for (int pause = 0; pause < 40; ++pause) {
            ASSERT_TRUE(test::suspend_alone(*child).has_value());
            const auto paused = tree();
            std::string loose;
            for (const int pid : paused) {
                if (!test::process_is_held(pid)) {
                    loose += std::to_string(pid) + " ";
                }
            }
            EXPECT_EQ(loose, "") << script << ", pause " << pause;
            ASSERT_TRUE(test::resume_alone(*child).has_value());
            // The tree runs again once it starts a process it had not started before.
            ASSERT_TRUE(eventually([&] {
                return std::ranges::any_of(tree(), [&](int pid) {
                    return std::ranges::find(paused, pid) == paused.end();
                });
            })) << script
                << ", pause " << pause;
        }
        ASSERT_TRUE(test::kill_alone(*child).has_value());
        EXPECT_EQ(child->wait(), 1);
    }
}

// Something else may continue a suspended tree; the next suspend stops it again, though the
// count of suspensions only grows.
TEST_F(TaskProcess, ASuspendStopsATreeThatWasContinuedFromOutside) {
    auto child = start("sleep 30 & echo $! >> pids; wait");
    ASSERT_TRUE(child);
    auto pids = await_pids(1);
    pids.push_back(child->pid());
    const auto held = [&] { return std::ranges::all_of(pids, test::process_is_held); };

    ASSERT_TRUE(test::suspend_alone(*child).has_value());
    EXPECT_TRUE(held());
    ASSERT_EQ(::killpg(child->pid(), SIGCONT), 0);
    ASSERT_TRUE(eventually([&] {
        return std::ranges::none_of(pids, [](int pid) { return process_state(pid) == 'T'; });
    }));
    ASSERT_TRUE(test::suspend_alone(*child).has_value());
    EXPECT_TRUE(held());
    // Two suspensions to undo: the first resume leaves the tree stopped.
    ASSERT_TRUE(test::resume_alone(*child).has_value());
    EXPECT_TRUE(held());
    ASSERT_TRUE(test::resume_alone(*child).has_value());
    EXPECT_TRUE(eventually([&] {
        return std::ranges::none_of(pids, [](int pid) { return process_state(pid) == 'T'; });
    }));
    ASSERT_TRUE(test::kill_alone(*child).has_value());
    EXPECT_EQ(child->wait(), 1);
}

TEST_F(TaskProcess, KillEndsEveryProcessOfTheTreeEvenOutsideItsGroup) {
    // One grandchild stays in the task's group, one starts a session of its own and is only
    // found through its parent.
    auto child =
        start("sh -c 'setsid sleep 30 & echo $! >> pids; sleep 30 & echo $! >> pids; wait' & wait");
    ASSERT_TRUE(child);
    auto pids = await_pids(2);
    ASSERT_TRUE(eventually([&] { return ::getsid(pids[0]) == pids[0]; }));
    const auto processes = test::process_refs(pids);
    ASSERT_TRUE(test::kill_alone(*child).has_value());
    EXPECT_EQ(child->wait(), 1);
    for (const auto& process : processes) {
        EXPECT_TRUE(eventually([&] { return test::has_ended(process); })) << process.pid;
    }
}

// A process whose parent has ended is re-parented to init: it is still found through the group
// it shares with the tree, so a pause holds it, a resume lets it run and a kill ends it.
TEST_F(TaskProcess, AnOrphanInAGroupOfTheTreeIsPausedResumedAndKilledWithIt) {
    auto child =
        start("setsid sh -c 'sh -c \"sleep 30 & echo \\$! \\$\\$ >> pids\"; sleep 30' & wait");
    ASSERT_TRUE(child);
    const auto pids = await_pids(2);
    const auto orphan_process = test::process_ref(pids[0]);
    const int orphan = orphan_process.pid;
    // Its parent's pid may be given to another process at once: the orphan's new parent tells.
    const auto parent_of = [](int pid) {
        const auto entries = test::all_processes();
        const auto found = std::ranges::find(entries, pid, &test::ProcessEntry::pid);
        return found == entries.end() ? 0 : found->parent;
    };
    ASSERT_TRUE(eventually([&] { return parent_of(orphan) != pids[1]; }));

    ASSERT_TRUE(test::suspend_alone(*child).has_value());
    EXPECT_TRUE(eventually([&] { return process_state(orphan) == 'T'; }));
    ASSERT_TRUE(test::resume_alone(*child).has_value());
    EXPECT_TRUE(eventually([&] { return process_state(orphan) != 'T'; }));
    ASSERT_TRUE(test::kill_alone(*child).has_value());
    EXPECT_EQ(child->wait(), 1);
    EXPECT_TRUE(eventually([&] { return test::has_ended(orphan_process); }));
}

TEST_F(TaskProcess, AnEndingSignalReachesTheGroupAtOnceAndWhatLeftItOnce) {
    // The leader traps the signal and waits for its children: it must get the signal with them,
    // once, and the child in a session of its own must get it too.
    auto child = start(
        "trap 'echo caught >> trapped; exit 7' TERM; setsid sleep 30 & echo $! >> pids; "
        "sleep 30 & echo $! >> pids; wait");
    ASSERT_TRUE(child);
    auto pids = await_pids(2);
    ASSERT_TRUE(eventually([&] { return ::getsid(pids[0]) == pids[0]; }));
    const auto processes = test::process_refs(pids);
    ASSERT_TRUE(test::signal_alone(*child, EndingSignal::Terminate).has_value());
    EXPECT_EQ(child->wait(), 7);
    EXPECT_EQ(read_file(directory.path() / "trapped"), "caught\n");
    for (const auto& process : processes) {
        EXPECT_TRUE(eventually([&] { return test::has_ended(process); })) << process.pid;
    }
}

TEST_F(TaskProcess, KillAfterTheLeaderEndedKeepsItsCodeAndEndsLeftovers) {
    auto child = start("sleep 30 & echo $! >> pids; exit 5");
    ASSERT_TRUE(child);
    const auto orphan = test::process_ref(await_pids(1).front());
    // Ended, but its exit status not yet collected.
    ASSERT_TRUE(eventually([&] { return process_state(child->pid()) == 'Z'; }));
    auto killed = test::kill_alone(*child);
    ASSERT_FALSE(killed.has_value());
    EXPECT_EQ(killed.error(), already_ended_error());
    EXPECT_EQ(child->wait(), 5);
    EXPECT_TRUE(eventually([&] { return test::has_ended(orphan); }));
}

// Once the exit status is collected the leader's pid may be given to another process: no
// action reaches it, nor the group it led, nor what descends from it.
TEST_F(TaskProcess, AfterItsExitStatusIsCollectedNoActionReachesTheTreeAgain) {
    // A process left in the group notes each SIGTERM it takes, and a SIGURG. SIGURG's number is
    // above those of the signals the actions send, so any of them sent before it is taken first:
    // its note comes before SIGURG's, or it stops or ends the process instead.
    const auto notes = directory.path() / "notes";
    auto child = start(
        "sh -c 'trap \"echo term >> notes\" TERM; trap \"echo urg >> notes\" URG; "
        "echo ready >> notes; while :; do sleep 1 & wait $!; done' & echo $! >> pids; exit 5");
    ASSERT_TRUE(child);
    const auto left_in_group = await_pids(1).front();
    ASSERT_TRUE(eventually([&] { return read_file(notes) == "ready\n"; }));
    ASSERT_TRUE(eventually([&] { return polled(*child) == std::optional<int>(5); }));
    EXPECT_TRUE(test::suspend_alone(*child).has_value());
    EXPECT_TRUE(test::signal_alone(*child, EndingSignal::Terminate).has_value());
    auto killed = test::kill_alone(*child);
    ASSERT_FALSE(killed.has_value());
    EXPECT_EQ(killed.error(), already_ended_error());
    EXPECT_EQ(child->wait(), 5);

    ::kill(left_in_group, SIGURG);
    ASSERT_TRUE(eventually([&] {
        return read_file(notes).ends_with("urg\n") || process_ended(left_in_group) ||
               process_state(left_in_group) == 'T';
    }));
    EXPECT_EQ(read_file(notes), "ready\nurg\n");
    EXPECT_FALSE(process_ended(left_in_group));
    EXPECT_NE(process_state(left_in_group), 'T');
    ::kill(left_in_group, SIGKILL);
}

TEST_F(TaskProcess, LeaderDiesWithTheProcessThatStartedIt) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.has_value());
    const pid_t starter = ::fork();
    if (starter == 0) {
        // The parent-death signal reaches the leader alone: nothing may outlive it.
        auto child = start_task_process(shell("exec sleep 30"));
        const int pid = child ? (*child)->pid() : -1;
        [[maybe_unused]] auto written = ::write(pipe->write_end.get(), &pid, sizeof pid);
        ::_exit(0);
    }
    pipe->write_end = {};
    int task_pid = -1;
    ASSERT_EQ(::read(pipe->read_end.get(), &task_pid, sizeof task_pid),
              static_cast<ssize_t>(sizeof task_pid));
    int status = 0;
    ::waitpid(starter, &status, 0);
    ASSERT_GT(task_pid, 0);
    EXPECT_TRUE(eventually([&] { return process_ended(task_pid); }));
}

}  // namespace
}  // namespace vemto::daemon::platform
