#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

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
    EXPECT_NE(std::ranges::find(account->identity.groups, 0u), account->identity.groups.end());

    const auto unknown = find_user_account(4'000'000'000u);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no user has the id 4000000000");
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
    const auto pid = spawn_process(request);
    ::close(output);
    ASSERT_TRUE(pid) << pid.error().message();
    ASSERT_TRUE(vemto::test::eventually([&] { return child_has_ended(*pid); }));
    const std::string groups = std::to_string(account->identity.gid);
    EXPECT_EQ(vemto_test::read_file(output_path),
              std::to_string(nobody) + "\n" + groups + "\n" + groups + "\n");
}

}  // namespace
}  // namespace vemto::daemon::platform
