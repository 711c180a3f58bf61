#include "vemto_lib/secret/shared_secret.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <map>

#include "support/temp_dir.hpp"

namespace {

using vemto_lib::secret::init_shared_secret_file;
using vemto_lib::secret::random_secret;
using vemto_lib::secret::read_shared_secret_file;
namespace fs = std::filesystem;

std::string context_of(const vemto_lib::error::LibraryError& error) {
    const auto* io_path = std::get_if<vemto_lib::error::LibraryError::IoPath>(&error.variant);
    return io_path == nullptr ? "<not IoPath>" : io_path->context;
}

TEST(SharedSecret, IsUniformOverTheAlphabet) {
    std::map<char, int> counts;
    std::string previous;
    const int secrets = 200;
    for (int round = 0; round < secrets; ++round) {
        const auto secret = random_secret();
        ASSERT_TRUE(secret.has_value());
        ASSERT_EQ(secret->size(), 512u);
        EXPECT_NE(*secret, previous);
        for (const char character : *secret) {
            ++counts[character];
        }
        previous = *secret;
    }
    // Every character of A-Z, a-z and 0-9 and nothing else. Each is expected 512 * 200 / 62,
    // about 1652 times; a bias as small as that of a modulo reduction shows far outside
    // these bounds (more than six standard deviations).
    ASSERT_EQ(counts.size(), 62u);
    for (const auto& [character, count] : counts) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(character))) << character;
        EXPECT_GT(count, 1400) << character;
        EXPECT_LT(count, 1900) << character;
    }
}

TEST(SharedSecret, FileIsCreatedOnceAndNeverRewritten) {
    const vemto_test::TempDir dir;
    const auto path = dir / "shared_secret";
    ASSERT_TRUE(init_shared_secret_file(path));
    const std::string first = vemto_test::read_file(path);
    EXPECT_EQ(first.size(), 512u);
    EXPECT_EQ(
        first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
        std::string::npos);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(init_shared_secret_file(path));
    EXPECT_EQ(vemto_test::read_file(path), first);
    EXPECT_EQ(read_shared_secret_file(path), first);

    // A file a user edited is the secret, byte for byte, and survives too.
    for (const std::string& edited : {std::string("short\n"), std::string(), first + "x\r\n"}) {
        vemto_test::write_file(path, edited);
        ASSERT_TRUE(init_shared_secret_file(path));
        EXPECT_EQ(read_shared_secret_file(path), edited);
    }
    // Nothing but the secret is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SharedSecret, FailuresNameTheirStep) {
    const vemto_test::TempDir dir;
    // A directory at the path counts as an existing secret, but cannot be read as one.
    fs::create_directory(dir / "secret_dir");
    EXPECT_TRUE(init_shared_secret_file(dir / "secret_dir"));
    const auto from_directory = read_shared_secret_file(dir / "secret_dir");
    ASSERT_FALSE(from_directory);
    EXPECT_EQ(context_of(from_directory.error()),
              "opening secret file. Did you start the daemon at least once?");

    const auto missing = read_shared_secret_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(vemto_lib::error::format_library_error(missing.error()),
              "I/O error at path \"" + (dir / "missing").native() +
                  "\" while opening secret file. Did you start the daemon at least once?:\n"
                  "No such file or directory (os error 2)");

    // A FIFO counts as an existing secret too, and reading it must not wait for a writer.
    ASSERT_EQ(::mkfifo((dir / "secret_fifo").c_str(), 0600), 0);
    EXPECT_TRUE(init_shared_secret_file(dir / "secret_fifo"));
    const auto from_fifo = read_shared_secret_file(dir / "secret_fifo");
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(context_of(from_fifo.error()),
              "opening secret file. Did you start the daemon at least once?");

    const auto no_directory = init_shared_secret_file(dir / "absent" / "shared_secret");
    ASSERT_FALSE(no_directory);
    EXPECT_EQ(context_of(no_directory.error()), "creating shared secret");
}

}  // namespace
