/*
 * Death tests for install_console_and_fatal_error_hooks. Once the hooks are installed, a fatal
 * error or an exception escaping any thread prints its message, removes the pid file named in the
 * ExecutionContext and ends with exit code 1. Without the hooks, a fatal error ends with 101 and
 * leaves the pid file in place. A second installation in the same process is refused.
 */
#include "startup/console_control.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "errors/fatal_error.hpp"
#include "support/temp_dir.hpp"

namespace vemto::daemon::startup {
namespace {

using ::testing::ExitedWithCode;

// Each case runs in a forked child, which installs the hooks for itself: the test process keeps
// its own signal dispositions and ends normally. The child shares the pid file's path.
class FatalErrorHookDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fast style forks the child directly from the test, so the child inherits the
        // fixture's temporary directory and pid file path.
        GTEST_FLAG_SET(death_test_style, "fast");
        // The pid file starts out present, so each test can see whether the hook removed it.
        vemto_test::write_file(pid_file, "4242");
    }

    void install_hooks() const {
        scheduler::ExecutionContext context;
        context.pid_file = pid_file;
        if (!install_console_and_fatal_error_hooks(context,
                                                   state::StateHandle(state::new_state()))) {
            // A failed installation ends the child with 99, an exit code no test expects, so it
            // cannot be mistaken for the hook's own exit.
            std::_Exit(99);
        }
    }

    vemto_test::TempDir directory;
    std::filesystem::path pid_file = directory / "vemto.pid";
};

TEST_F(FatalErrorHookDeathTest, RemovesThePidFileAndEndsWithExitCode1) {
    EXPECT_EXIT(
        {
            install_hooks();
            errors::fatal_error("Worker group must exist when handling finished tasks.");
        },
        ExitedWithCode(1), "Worker group must exist when handling finished tasks.\n$");
    // This check runs in the parent after the child has ended, since the file lives on the shared
    // file system.
    EXPECT_FALSE(std::filesystem::exists(pid_file));
}

TEST_F(FatalErrorHookDeathTest, AnExceptionThatEscapesAnyThreadIsAFatalError) {
    // Uncaught-exception reporting is set up first, so a runtime_error thrown on a worker thread
    // reaches the fatal-error path together with its message.
    EXPECT_EXIT(
        {
            errors::report_uncaught_exceptions();
            install_hooks();
            std::thread([] { throw std::runtime_error("lost on a worker"); }).join();
        },
        ExitedWithCode(1), "Uncaught exception: lost on a worker");
    EXPECT_FALSE(std::filesystem::exists(pid_file));
}

TEST_F(FatalErrorHookDeathTest, SaysSoWhenThePidFileIsAlreadyGone) {
    std::filesystem::remove(pid_file);
    // The failed removal of a missing file is reported after the fatal message, with its I/O error
    // chain, but the exit code stays 1.
    EXPECT_EXIT(
        {
            install_hooks();
            errors::fatal_error("broken");
        },
        ExitedWithCode(1),
        "broken\nFailed to cleanup pid after panic.\nI/O error at path .*vemto.pid.* while "
        "removing pid file:\nNo such file or directory \\(os error 2\\)\n$");
}

TEST_F(FatalErrorHookDeathTest,
       BeforeInstallationAFatalErrorEndsWithExitCode101AndLeavesThePidFile) {
    EXPECT_EXIT(errors::fatal_error("Failed to fork new process."), ExitedWithCode(101),
                "Failed to fork new process.\n$");
    EXPECT_TRUE(std::filesystem::exists(pid_file));
}

TEST_F(FatalErrorHookDeathTest, IsInstalledOncePerProcess) {
    // Only the exit code reaches the parent, so the child encodes the second install's outcome in
    // it: 3 for a refusal with the expected message, 4 otherwise.
    EXPECT_EXIT(
        {
            install_hooks();
            auto again = install_console_and_fatal_error_hooks(
                scheduler::ExecutionContext{}, state::StateHandle(state::new_state()));
            std::_Exit(!again && again.error().message() ==
                                     "Ctrl-C signal handler already "
                                     "registered"
                           ? 3
                           : 4);
        },
        ExitedWithCode(3), "");
}

}  // namespace
}  // namespace vemto::daemon::startup
