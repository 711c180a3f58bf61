#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/running_daemon.hpp"
#include "e2e/support/control_requests.hpp"
#include "support/process_fixtures.hpp"

namespace vemto::e2e {
namespace {

using vemto_test::read_file;
using vemto_test::write_file;

std::vector<std::uint64_t> ids(std::initializer_list<std::uint64_t> list) {
    return list;
}

// The processes of task trees started with one mark in their environment. A tree that left the
// task's session outlives its daemon, so whatever carries the mark is killed when the test ends,
// however it ends.
class MarkedProcesses {
  public:
    MarkedProcesses()
        : variable_("VEMTO_TEST_MARK=" + std::to_string(::getpid()) + "-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {}

    ~MarkedProcesses() {
        // Killed again until none is left: a shell killed in between may have started another.
        EXPECT_TRUE(test::eventually([&] {
            const auto left = list();
            for (const int pid : left) {
                ::kill(pid, SIGKILL);
            }
            return left.empty();
        }));
    }

    // An assignment for a task's command that marks its processes.
    const std::string& variable() const { return variable_; }

    // The marked processes as they are now; one that has ended shows no environment any more.
    std::vector<int> list() const {
        const std::string entry = std::string(1, '\0') + variable_ + '\0';
        std::vector<int> found;
        for (const auto& process : test::all_processes()) {
            const auto environment =
                '\0' + read_file("/proc/" + std::to_string(process.pid) + "/environ");
            if (environment.find(entry) != std::string::npos) {
                found.push_back(process.pid);
            }
        }
        return found;
    }

  private:
    std::string variable_;
};

std::string answer(Client& client, const Bytes& request) {
    auto response = client.request(request);
    return response ? response_kind(*response) + ": " + response_text(*response)
                    : std::string("no answer");
}

// The processes of the list that are neither held nor ended, as a text for failure messages.
template <typename Held>
std::string loose(const std::vector<int>& pids, Held held) {
    std::string text;
    for (const int pid : pids) {
        if (!held(pid)) {
            text += std::to_string(pid) + "(" + test::process_state(pid) + ") ";
        }
    }
    return text;
}

// Started by a task's shell in a session of its own, from the task's folder. The second starts
// each child in a session of its own at once, so a child it starts after a walk has read /proc
// is found only through it by a later walk, and its children end all the time, also between a
// walk's read and its signals.
constexpr std::string_view forker_scripts[] = {
    "while :; do sleep 30 & sleep 0.002; done\n",
    R"(exec python3 - <<'END'
import os, signal, time
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
while True:
    if os.fork() == 0:
        os.setsid()
        time.sleep(0.5)
        os._exit(0)
    time.sleep(0.001)
END
)",
};

// A task whose processes all carry the mark; its shell leaves the forker running in a session of
// its own and waits.
std::string forking_task(const MarkedProcesses& marked) {
    return "export " + marked.variable() + "; exec sh -c 'setsid sh ./forker.sh & wait'";
}

// A daemon whose folder holds the forker, with a mark for its tasks' processes and a client.
struct ForkerRun {
    explicit ForkerRun(std::string_view forker_script) {
        write_file(daemon.home.root() / "forker.sh", forker_script);
    }

    Bytes forking_task_request() const {
        return add_request(forking_task(marked), daemon.home.root());
    }

    RunningDaemon daemon;
    MarkedProcesses marked;
    std::unique_ptr<Client> client = daemon.connect();
};

bool dying(int pid) {
    return test::signal_pending(pid, SIGKILL) || test::process_ended(pid);
}

// The task's shell starts a child in a session of its own, which keeps starting processes: a
// stop that searches the tree while that child runs meets processes it did not see.
TEST(ProcessTree, PauseHoldsATreeThatKeepsStartingProcessesOutsideItsSession) {
    for (const auto forker_script : forker_scripts) {
        SCOPED_TRACE(forker_script);
        ForkerRun run(forker_script);
        auto& [daemon, marked, client] = run;
        ASSERT_TRUE(client->request(run.forking_task_request()));
        // The leader, the child in its own session and what that child started.
        ASSERT_TRUE(test::eventually([&] { return marked.list().size() >= 5; }));

        for (int pause = 0; pause < 30; ++pause) {
            ASSERT_EQ(answer(*client, pause_request(ids({0}), false)),
                      "Success: Tasks have been paused: 0");
            const auto paused = marked.list();
            ASSERT_EQ(loose(paused, test::process_is_held), "") << "pause " << pause;
            ASSERT_EQ(answer(*client, start_request(ids({0}))),
                      "Success: Tasks have been started/resumed: 0");
            // The tree runs again once it starts a process it had not started before.
            ASSERT_TRUE(test::eventually([&] {
                return std::ranges::any_of(marked.list(), [&](int pid) {
                    return std::ranges::find(paused, pid) == paused.end();
                });
            })) << "pause "
                << pause;
        }
    }
}

// Each kill is a race with its tree, so trees are killed one after another. The daemon waits
// for the leader alone, so by its answer every other process of the tree must at least have
// been sent the kill.
TEST(ProcessTree, KillEndsEveryProcessOfATreeThatKeepsStartingProcessesOutsideItsSession) {
    for (const auto forker_script : forker_scripts) {
        SCOPED_TRACE(forker_script);
        ForkerRun run(forker_script);
        auto& [daemon, marked, client] = run;
        for (std::uint64_t task = 0; task < 15; ++task) {
            ASSERT_TRUE(client->request(run.forking_task_request()));
            ASSERT_TRUE(test::eventually([&] { return marked.list().size() >= 5; }));
            ASSERT_EQ(answer(*client, kill_request(ids({task}))),
                      "Success: Tasks are being killed: " + std::to_string(task));
            ASSERT_EQ(loose(marked.list(), dying), "") << "task " << task;
            ASSERT_EQ(task_result(daemon.wait_until_done(*client, task), task), "Failed");
            ASSERT_TRUE(test::eventually([&] { return marked.list().empty(); }));
        }
    }
}

TEST(ProcessTree, SigContContinuesATaskThatStoppedItself) {
    RunningDaemon daemon;
    auto client = daemon.connect();
    ASSERT_TRUE(client->request(
        add_request("echo $$ > leader; kill -STOP $$; echo resumed", daemon.home.root())));
    const auto leader_file = daemon.home.root() / "leader";
    ASSERT_TRUE(test::eventually([&] { return read_file(leader_file).ends_with('\n'); }));
    const int leader = std::stoi(read_file(leader_file));
    ASSERT_TRUE(test::eventually([&] { return test::process_state(leader) == 'T'; }));

    EXPECT_EQ(answer(*client, kill_request(ids({0}), "SigCont")),
              "Success: Tasks are being killed: 0");
    const auto status = daemon.wait_until_done(*client, 0);
    EXPECT_EQ(task_result(status, 0), "Success");
    EXPECT_EQ(read_file(daemon.home.task_log(0)), "resumed\n");
}

}  // namespace
}  // namespace vemto::e2e
