/*
 * Checks three platform pieces: looking up an account by user id, deciding whether the daemon may
 * start processes as another user, and spawning a child under an account's identity. The
 * capability test runs each case through EXPECT_EXIT, which forks, so each child drops its own
 * capabilities and reports the verdict as an exit code. The spawn test runs `id` as the looked-up
 * account and compares what it prints, written to a file through `stdout_fd`, with that account's
 * uid and gid.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "platform/process_spawn.hpp"
#include "platform/user_account.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vemto::daemon::platform {
namespace {

constexpr std::uint32_t nobody = 65534;

TEST(UserAccount, NamesTheUserWithItsGroupsAndRefusesAnUnknownId) {
    const auto account = find_user_account(0);
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ(account->name, "root");
    EXPECT_EQ(account->identity.gid, 0u);
    // Root's own gid must be among the groups found for it, not only in `identity.gid`.
    EXPECT_NE(std::ranges::find(account->identity.groups, 0u), account->identity.groups.end());

    // The id still fits in 32 bits but belongs to no account; the error names it in plain decimal.
    const auto unknown = find_user_account(4'000'000'000u);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no user has the id 4000000000");
}

// Drops `capabilities` from this process's effective set; the permitted set stays.
void drop_effective(std::initializer_list<int> capabilities) {
    // A version 3 header with pid 0 addresses the calling process, and its sets span
    // `_LINUX_CAPABILITY_U32S_3` 32-bit words because capability numbers run past 31.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, sets) != 0) {
        // Exit code 3 is none of the verdicts the death test accepts, so a failing capget or
        // capset fails the case instead of passing as a verdict.
        std::_Exit(3);
    }
    for (const int capability : capabilities) {
        // `CAP_TO_INDEX` picks the word that holds the capability and `CAP_TO_MASK` its bit within
        // that word.
        sets[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    }
    if (::syscall(SYS_capset, &header, sets) != 0) {
        std::_Exit(3);
    }
}

// Starting a process as another user changes both its ids and its groups: either capability
// missing refuses it.
TEST(UserAccountDeathTest, MayChangeUserOnlyWithBothCapabilities) {
    // The parent must hold both capabilities, or the "both held" case, which expects exit code 0,
    // could not pass.
    if (!may_change_user()) {
        GTEST_SKIP() << "needs CAP_SETUID and CAP_SETGID";
    }
    const struct {
        const char* name;
        std::initializer_list<int> dropped;
        bool allowed;
    } cases[] = {
        {"both held", {}, true},
        {"without CAP_SETUID", {CAP_SETUID}, false},
        {"without CAP_SETGID", {CAP_SETGID}, false},
        {"without either", {CAP_SETUID, CAP_SETGID}, false},
    };
    // Each case runs in a fresh fork, so capabilities dropped by one case are held again by the
    // next; code 2 marks any other error and no case accepts it.
    for (const auto& test_case : cases) {
        // Exit code 0 when allowed, 1 when refused as not permitted.
        EXPECT_EXIT(
            {
                drop_effective(test_case.dropped);
                const auto allowed = may_change_user();
                std::_Exit(allowed                                                 ? 0
                           : allowed.error() == std::errc::operation_not_permitted ? 1
                                                                                   : 2);
            },
            testing::ExitedWithCode(test_case.allowed ? 0 : 1), "")
            << test_case.name;
    }
}

TEST(UserSpawn, TheChildRunsWithTheUsersIdsAndGroupsOnly) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing the user needs root";
    }
    auto account = find_user_account(nobody);
    ASSERT_TRUE(account) << account.error();
    vemto_test::TempDir directory;
    const auto output_path = directory / "ids";
    const int output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", "id -u; id -g; id -G"};
    request.stdout_fd = output;
    request.working_directory = "/";
    request.identity = account->identity;
    // The descriptor is closed just after the spawn returns, before the assertion on the pid, so a
    // failed spawn doesn't leave it open.
    const auto pid = spawn_process(request);
    ::close(output);
    ASSERT_TRUE(pid) << pid.error().message();
    // Waiting for the child to end means `id` has written all three lines before the file is read.
    ASSERT_TRUE(vemto::test::eventually([&] { return child_has_ended(*pid); }));
    // `id -G` must print only the primary gid, so any supplementary group left over from the root
    // parent would make the third line differ.
    const std::string groups = std::to_string(account->identity.gid);
    EXPECT_EQ(vemto_test::read_file(output_path),
              std::to_string(nobody) + "\n" + groups + "\n" + groups + "\n");
}

}  // namespace
}  // namespace vemto::daemon::platform
