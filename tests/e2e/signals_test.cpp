#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/running_daemon.hpp"
#include "errors/fatal_error.hpp"

namespace vemto::e2e {
namespace {

using vemto_test::read_file;

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    // A zombie has ended too; it waits for a parent that is not this test.
    return !(stat >> pid_field >> name >> state) || state == "Z";
}

// The daemon that -d started; killed at the end of the test unless it ended before.
struct BackgroundDaemon {
    explicit BackgroundDaemon(const DaemonHome& home) : home(home) {}
    ~BackgroundDaemon() {
        if (pid > 0 && !process_gone(pid)) {
            ::kill(pid, SIGKILL);
        }
    }

    // Polls until the child has written its pid file.
    bool wait_started() {
        return eventually([&] {
            std::error_code ignored;
            const std::string text = std::filesystem::exists(home.pid_file(), ignored)
                                         ? read_file(home.pid_file())
                                         : std::string();
            pid = text.empty() ? -1 : std::stoi(text);
            return pid > 0;
        });
    }

    const DaemonHome& home;
    pid_t pid = -1;
};

std::string command_line_of(pid_t pid) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

constexpr const char* background_text = "Vemtod is now running in the background\n";

TEST(ConsoleSignals, SigintKillsTheRunningTasksAndEndsGracefullyOnceTheyAreGone) {
    RunningDaemon daemon;
    auto client = daemon.connect();
    ASSERT_TRUE(client->request(add_request("sleep 60", daemon.home.root())));
    ASSERT_TRUE(client->request(add_request("true", daemon.home.root())));
    ASSERT_TRUE(eventually([&] {
        auto status = client->request(status_request());
        return status && task_status(*status, 0) == "Running";
    }));

    ASSERT_EQ(::kill(daemon.process.pid(), SIGINT), 0);
    // A second one while the shutdown is pending neither ends the process its own way nor
    // hastens the end.
    ASSERT_EQ(::kill(daemon.process.pid(), SIGINT), 0);
    EXPECT_EQ(daemon.process.wait_exit(), 0) << daemon.process.standard_error();
    EXPECT_FALSE(std::filesystem::exists(daemon.home.pid_file()));
    // The running task was killed and finished before the end; the queued one never started.
    const std::string state = read_file(daemon.home.state_file());
    EXPECT_NE(state.find(R"("result":{"Failed":1})"), std::string::npos) << state;
    EXPECT_NE(state.find(R"("Queued")"), std::string::npos) << state;
}

TEST(ConsoleSignals, EveryConsoleSignalShutsDownGracefully) {
    for (const int signal_number : {SIGHUP, SIGTERM, SIGQUIT}) {
        RunningDaemon daemon;
        ASSERT_EQ(::kill(daemon.process.pid(), signal_number), 0);
        EXPECT_EQ(daemon.process.wait_exit(), 0) << ::strsignal(signal_number);
        EXPECT_FALSE(std::filesystem::exists(daemon.home.pid_file()));
    }
}

TEST(ConsoleSignals, ASignalDuringAClientsShutdownKeepsTheClientsKind) {
    RunningDaemon daemon;
    auto client = daemon.connect();
    const auto task_pid_file = daemon.home.root() / "task.pid";
    ASSERT_TRUE(
        client->request(add_request("echo $$ > task.pid; exec sleep 60", daemon.home.root())));
    ASSERT_TRUE(eventually([&] { return !read_file(task_pid_file).empty(); }));
    const pid_t task_pid = std::stoi(read_file(task_pid_file));
    auto answer = client->request(shutdown_request("Emergency"));
    ASSERT_TRUE(answer);
    ASSERT_EQ(response_text(*answer), "Daemon is shutting down");
    // The answer comes before the shutdown is recorded; the task's end shows it was.
    ASSERT_TRUE(eventually([&] { return process_gone(task_pid); }));
    ::kill(daemon.process.pid(), SIGTERM);
    EXPECT_EQ(daemon.process.wait_exit(), 1) << daemon.process.standard_error();
    EXPECT_FALSE(std::filesystem::exists(daemon.home.pid_file()));
}

TEST(Background, DaemonizeStartsACopyInItsOwnSessionAndEndsAtOnce) {
    DaemonHome home;
    BackgroundDaemon child(home);
    DaemonProcess parent(home, {"-d", "-vv", "-c", home.config_file().string()});
    EXPECT_EQ(parent.wait_exit(), 0) << parent.standard_error();
    EXPECT_EQ(parent.standard_output(), background_text);

    ASSERT_TRUE(child.wait_started()) << parent.standard_error();
    EXPECT_NE(child.pid, parent.pid());
    EXPECT_EQ(command_line_of(child.pid),
              std::string(VEMTOD_BINARY) + " --config " + home.config_file().string() + " -vv ");
    // Closing the terminal the parent ran in does not reach it.
    EXPECT_EQ(::getsid(child.pid), child.pid);

    // Once it serves clients, its signal handlers are in place.
    ASSERT_TRUE(eventually([&] { return Client::connect(home) != nullptr; }));
    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return process_gone(child.pid); }));
    EXPECT_FALSE(std::filesystem::exists(home.pid_file()));
}

TEST(Background, ATextThatCannotBeWrittenIsAFatalError) {
    DaemonHome home;
    BackgroundDaemon child(home);
    DaemonProcess parent(home, {"-d", "-c", home.config_file().string()}, {},
                         StreamFiles{"/dev/full", std::nullopt});
    EXPECT_EQ(parent.wait_exit(), daemon::errors::exit_code_before_hook);
    EXPECT_NE(parent.standard_error().find("Failed to write \"Vemtod is now running in the "
                                           "background\": No space left on device"),
              std::string::npos)
        << parent.standard_error();
    // The copy was started before; it is ended with the test.
    EXPECT_TRUE(child.wait_started());
}

TEST(Background, TheParentSucceedsEvenWhenTheCopyFailsOnItsOwn) {
    RunningDaemon running;
    DaemonProcess parent(running.home, {"-d", "-c", running.home.config_file().string()});
    EXPECT_EQ(parent.wait_exit(), 0);
    EXPECT_EQ(parent.standard_output(), background_text);
    EXPECT_TRUE(parent.wait_for_log("Error: Failed to create pid file."))
        << parent.standard_error();
    EXPECT_EQ(read_file(running.home.pid_file()), std::to_string(running.process.pid()));
}

}  // namespace
}  // namespace vemto::e2e
