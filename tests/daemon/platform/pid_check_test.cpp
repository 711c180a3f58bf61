#include "platform/pid_check.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(other_process_exists(static_cast<std::uint32_t>(child)));
}

}  // namespace
}  // namespace vemto::daemon::platform
