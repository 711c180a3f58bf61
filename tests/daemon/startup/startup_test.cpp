/*
 * Checks create_vemto_directories, which makes the vemto directory with its log, certs and
 * task_logs subdirectories, all with owner-only permissions, creating missing parents as needed.
 * Any entry that already exists is kept, even a file where a directory would go.
 */
#include "startup/startup.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vemto::daemon::startup {
namespace {

using std::filesystem::perms;

TEST(CreateVemtoDirectories, CreatesWhatIsMissingPrivatelyAndLeavesAnyExistingEntry) {
    vemto_test::TempDir directory;
    const auto vemto = directory / "nested" / "vemto";
    std::filesystem::create_directories(vemto / "certs");
    vemto_test::write_file(vemto / "log", "a file where a directory would be");

    // Creation succeeds even though log is a regular file, and that existing entry is left as it
    // is.
    ASSERT_TRUE(create_vemto_directories(vemto).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(vemto / "task_logs"));
    EXPECT_TRUE(std::filesystem::is_regular_file(vemto / "log"));
    EXPECT_EQ(std::filesystem::status(vemto / "task_logs").permissions(), perms::owner_all);

    vemto_test::TempDir fresh;
    ASSERT_TRUE(create_vemto_directories(fresh / "vemto").has_value());
    for (const char* name : {"log", "certs", "task_logs"}) {
        EXPECT_TRUE(std::filesystem::is_directory(fresh / "vemto" / name)) << name;
    }
    EXPECT_EQ(std::filesystem::status(fresh / "vemto").permissions(), perms::owner_all);
}

TEST(CreateVemtoDirectories, NamesTheDirectoryThatCannotBeCreated) {
    vemto_test::TempDir directory;
    // A regular file where a parent directory must go makes creation fail, and the error names the
    // main-directory step.
    vemto_test::write_file(directory / "blocker", "");
    auto failed = create_vemto_directories(directory / "blocker" / "vemto");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message().find("while creating main directory"), std::string::npos)
        << failed.error().message();
}

}  // namespace
}  // namespace vemto::daemon::startup
