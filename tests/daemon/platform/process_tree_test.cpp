#include "platform/process_tree.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/pipe.hpp"
#include "support/process_fixtures.hpp"

namespace vemto::daemon::platform {
namespace {

// Ignored by default: an id that slips past the guard and names every process does none of
// them any harm.
constexpr int harmless = SIGURG;

// The stand-in's own ids: its pid, which is also its group's id, and the id of another of its
// threads, not the one that makes the call.
struct Own {
    int pid;
    int thread;
};

// What the stand-in tells through its exit code.
constexpr int reached_stand_in = 1;
constexpr int reached_witness = 2;
constexpr int no_stand_in = 100;

// Runs `call` in a stand-in for the daemon and tells what it reached: "nothing", "the stand-in",
// "the witness", both, "stopped" or how the stand-in ended. The stand-in is a child of the test
// that leads a process group of its own (so its pid is its group's id too), shared with one
// child of its own, the witness. Both hold `harmless` blocked, and a blocked signal stays
// pending though its default is to be ignored: whether the call sent it shows as soon as the
// call returns, whatever threads the test or the stand-in have. The witness also shows
// kill(-1, ...), which spares the process that calls it. A stop or kill that slips through holds
// or ends these two processes alone, and the test sees it.
std::string reached_by(const std::function<void(const Own& own)>& call) {
    const pid_t stand_in = ::fork();
    if (stand_in == 0) {
        // The refusals' warnings would only clutter the output, and outside the terminal's
        // foreground group a write to it may stop the stand-in.
        spdlog::set_level(spdlog::level::off);
        sigset_t blocked;
        ::sigemptyset(&blocked);
        ::sigaddset(&blocked, harmless);
        auto pipe = make_pipe();
        if (::setpgid(0, 0) != 0 || ::sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0 || !pipe) {
            ::_exit(no_stand_in);
        }
        const pid_t witness = ::fork();
        if (witness < 0) {
            ::_exit(no_stand_in);
        }
        if (witness == 0) {
            // Until the stand-in has looked, or has gone.
            pipe->write_end = {};
            char byte = 0;
            while (::read(pipe->read_end.get(), &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        std::promise<int> thread_id;
        std::promise<void> done;
        std::thread other([&] {
            thread_id.set_value(static_cast<int>(::gettid()));
            done.get_future().wait();
        });
        call({static_cast<int>(::getpid()), thread_id.get_future().get()});
        const int reached = (test::signal_pending(::getpid(), harmless) ? reached_stand_in : 0) |
                            (test::signal_pending(witness, harmless) ? reached_witness : 0);
        done.set_value();
        other.join();
        pipe->write_end = {};
        ::waitpid(witness, nullptr, 0);
        ::_exit(reached);
    }
    if (stand_in < 0) {
        return "no stand-in";
    }
    int status = 0;
    while (::waitpid(stand_in, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (WIFSTOPPED(status)) {
        ::killpg(stand_in, SIGKILL);
        ::waitpid(stand_in, nullptr, 0);
        return "stopped";
    }
    if (WIFSIGNALED(status)) {
        return "ended by signal " + std::to_string(WTERMSIG(status));
    }
    switch (WEXITSTATUS(status)) {
        case 0:
            return "nothing";
        case reached_stand_in:
            return "the stand-in";
        case reached_witness:
            return "the witness";
        case reached_stand_in | reached_witness:
            return "the stand-in and the witness";
        default:
            return "no stand-in";
    }
}

void run_alone(void (*add)(TreeBatch&, int leader), int leader) {
    TreeBatch batch;
    add(batch, leader);
    batch.run();
}

void add_signal(TreeBatch& batch, int leader) {
    batch.signal(leader, harmless);
}
void add_stop(TreeBatch& batch, int leader) {
    batch.stop(leader);
}
void add_kill(TreeBatch& batch, int leader) {
    batch.kill(leader);
}

// An id read from /proc may name the daemon by the time the signal goes, and kill(2) reads 0 as
// the caller's group and -1 as every process; killpg(0) is the caller's group and killpg(1) is
// kill(-1). A stop or kill is tried only on ids whose slip reaches the stand-in's group alone:
// on group 1 it would stop or kill every process of the machine.
TEST(ProcessTree, NoSignalReachesTheDaemonItsGroupOrEveryProcess) {
    struct Case {
        const char* call;
        std::function<void(const Own& own)> run;
        const char* reaches;
    };
    const Case cases[] = {
        {"signal_processes(own pid)", [](const Own& own) { signal_processes({own.pid}, harmless); },
         "nothing"},
        {"signal_processes(another thread)",
         [](const Own& own) { signal_processes({own.thread}, harmless); }, "nothing"},
        {"signal_processes(0)", [](const Own&) { signal_processes({0}, harmless); }, "nothing"},
        {"signal_processes(-1)", [](const Own&) { signal_processes({-1}, harmless); }, "nothing"},
        {"signal_processes(-own group)",
         [](const Own& own) { signal_processes({-own.pid}, harmless); }, "nothing"},
        {"signal(own group)", [](const Own& own) { run_alone(add_signal, own.pid); }, "nothing"},
        {"signal(0)", [](const Own&) { run_alone(add_signal, 0); }, "nothing"},
        {"signal(1)", [](const Own&) { run_alone(add_signal, 1); }, "nothing"},
        {"stop(own group)", [](const Own& own) { run_alone(add_stop, own.pid); }, "nothing"},
        {"stop(0)", [](const Own&) { run_alone(add_stop, 0); }, "nothing"},
        {"kill(own group)", [](const Own& own) { run_alone(add_kill, own.pid); }, "nothing"},
        {"kill(0)", [](const Own&) { run_alone(add_kill, 0); }, "nothing"},
        // What a slip looks like: the rows above cannot pass on a stand-in that sees nothing.
        {"kill(0, harmless)", [](const Own&) { ::kill(0, harmless); },
         "the stand-in and the witness"},
        {"kill(0, SIGSTOP)", [](const Own&) { ::kill(0, SIGSTOP); }, "stopped"},
    };
    for (const auto& [call, run, reaches] : cases) {
        EXPECT_EQ(reached_by(run), reaches) << call;
    }
}

}  // namespace
}  // namespace vemto::daemon::platform
