/*
 * Tests that other_process_exists is true only for a live process other than the caller: it is
 * false for the caller's own id, for a child that has exited and been collected, and for a thread
 * id of the test process.
 */
#include "platform/pid_check.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace vemto::daemon::platform {
namespace {

TEST(OtherProcessExists, SeesOtherLiveProcessesButNeverItselfOrAnEndedOne) {
    EXPECT_FALSE(other_process_exists(current_process_id()));
    EXPECT_TRUE(other_process_exists(static_cast<std::uint32_t>(getppid())));

    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // The child is collected before the check, so its id no longer names even a zombie.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(other_process_exists(static_cast<std::uint32_t>(child)));
}

// /proc/<tid> exists for a thread, but a pid file naming one names no running daemon.
TEST(OtherProcessExists, AThreadIdIsNoProcess) {
    std::promise<pid_t> thread_id;
    std::promise<void> release;
    std::thread thread([&] {
        thread_id.set_value(gettid());
        release.get_future().wait();
    });
    const pid_t tid = thread_id.get_future().get();
    EXPECT_NE(tid, getpid());
    EXPECT_FALSE(other_process_exists(static_cast<std::uint32_t>(tid)));
    release.set_value();
    thread.join();
}

}  // namespace
}  // namespace vemto::daemon::platform
