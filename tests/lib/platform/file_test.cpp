#include "vemto_lib/platform/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {
// When set, flushing a directory fails as a disk that lost power would make it fail.
std::atomic<bool> directory_flush_fails = false;
}  // namespace

// Stands in for the C library's fsync in this test program; everything but an armed directory
// flush goes to the kernel unchanged.
extern "C" int fsync(int fd) {
    struct stat status {};
    if (directory_flush_fails && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

namespace platform = vemto_lib::platform;
namespace fs = std::filesystem;

fs::perms permissions_of(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

constexpr fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;

TEST(ReplaceFile, ReplacesTheTargetWithAnOwnerOnlyFile) {
    const vemto_test::TempDir dir;
    vemto_test::write_file(dir / "state.json", "old");
    fs::permissions(dir / "state.json", fs::perms::all);
    // A stale, longer, world-readable temporary file from an earlier crash.
    vemto_test::write_file(dir / "state.json.partial", "stale and much longer content");
    fs::permissions(dir / "state.json.partial", fs::perms::all);

    ASSERT_TRUE(platform::replace_file(dir / "state.json", dir / "state.json.partial", "new"));
    EXPECT_EQ(vemto_test::read_file(dir / "state.json"), "new");
    EXPECT_EQ(permissions_of(dir / "state.json"), owner_only);
    EXPECT_FALSE(fs::exists(dir / "state.json.partial"));
}

TEST(ReplaceFile, WritesPiecesOneAfterTheOther) {
    const vemto_test::TempDir dir;
    // More pieces than one system call takes, empty ones among them.
    std::vector<std::string> texts;
    for (int index = 0; index < 5000; ++index) {
        texts.push_back(index % 7 == 0 ? std::string() : std::to_string(index) + ",");
    }
    const std::vector<std::string_view> pieces(texts.begin(), texts.end());
    ASSERT_TRUE(platform::replace_file(dir / "state.json", dir / "state.json.partial", pieces));
    std::string joined;
    for (const auto& text : texts) {
        joined += text;
    }
    EXPECT_EQ(vemto_test::read_file(dir / "state.json"), joined);
}

TEST(ReplaceFile, FailingRenameKeepsTheOldTarget) {
    const vemto_test::TempDir dir;
    fs::create_directories(dir / "state.json" / "inside");
    const auto replaced =
        platform::replace_file(dir / "state.json", dir / "state.json.partial", "new");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().step, platform::ReplaceStep::rename);
    EXPECT_TRUE(fs::is_directory(dir / "state.json" / "inside"));
}

TEST(ReplaceFile, AFailedDirectoryFlushFailsTheReplacement) {
    const vemto_test::TempDir dir;
    directory_flush_fails = true;
    const auto replaced =
        platform::replace_file(dir / "state.json", dir / "state.json.partial", "new");
    directory_flush_fails = false;
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().step, platform::ReplaceStep::rename);
    EXPECT_EQ(replaced.error().error, std::errc::io_error);
}

TEST(PublishNewFile, NeverTouchesAnExistingTarget) {
    const vemto_test::TempDir dir;
    ASSERT_TRUE(platform::publish_new_file(dir / "secret", "first"));
    EXPECT_EQ(vemto_test::read_file(dir / "secret"), "first");
    EXPECT_EQ(permissions_of(dir / "secret"), owner_only);

    const auto again = platform::publish_new_file(dir / "secret", "second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().step, platform::ReplaceStep::rename);
    EXPECT_EQ(again.error().error, std::errc::file_exists);
    EXPECT_EQ(vemto_test::read_file(dir / "secret"), "first");
    // No temporary file is left behind, whatever the outcome.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(CreateDirectory, MakesParentsAndGivesTheLastOneItsMode) {
    const vemto_test::TempDir dir;
    const auto nested = dir / "a" / "b" / "vemto";
    ASSERT_TRUE(platform::create_directory(nested, fs::perms::owner_all));
    EXPECT_EQ(permissions_of(nested), fs::perms::owner_all);
    EXPECT_TRUE(platform::create_directory(nested, fs::perms::owner_all));
}

}  // namespace
