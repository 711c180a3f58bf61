/*
 * Tests pid file handling. parse_pid reads a process id, create_pid_file writes the daemon's own
 * id unless the file names another live process, and remove_pid_file deletes the file. Errors are
 * checked down to their message chain and, for removal, down to the IoPath variant with its
 * context and path.
 */
#include "startup/pid.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/pid_check.hpp"
#include "support/temp_dir.hpp"

namespace vemto::daemon::startup {
namespace {

using vemto_test::read_file;
using vemto_test::TempDir;
using vemto_test::write_file;

TEST(ParsePid, AcceptsOnlyAnOptionalPlusAndDigitsThatFit) {
    // Only an optional leading plus followed by decimal digits up to the 32-bit maximum is
    // accepted. Whitespace, a minus sign, a bare plus and overflow are each refused with the
    // message shown.
    const std::pair<const char*, std::expected<std::uint32_t, std::string>> cases[] = {
        {"4242", 4242u},
        {"+17", 17u},
        {"4294967295", 4294967295u},
        {"4294967296", std::unexpected("number too large to fit in target type")},
        {"", std::unexpected("cannot parse integer from empty string")},
        {"+", std::unexpected("cannot parse integer from empty string")},
        {"12\n", std::unexpected("invalid digit found in string")},
        {" 12", std::unexpected("invalid digit found in string")},
        {"-1", std::unexpected("invalid digit found in string")},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_pid(text), expected) << text;
    }
}

// Forks a child that exits at once, then reaps it, so the returned id belonged to a process that
// has already ended.
std::uint32_t ended_process_id() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<std::uint32_t>(child);
}

TEST(CreatePidFile, WritesTheOwnIdUnlessAnotherProcessHoldsTheOneInTheFile) {
    TempDir directory;
    const auto path = directory / "vemto.pid";
    const std::string own_id = std::to_string(platform::current_process_id());

    // Missing, stale (its process ended) and the daemon's own id (a reused id): all replaced.
    for (std::optional<std::string> content :
         {std::optional<std::string>(), std::optional(std::to_string(ended_process_id())),
          std::optional("+" + own_id)}) {
        // Only the first pass, which has no content, starts without a file.
        if (content) {
            write_file(path, *content);
        }
        ASSERT_TRUE(create_pid_file(path).has_value()) << content.value_or("missing");
        EXPECT_EQ(read_file(path), own_id);
    }

    // The test's parent process is alive and is not this process, so its id in the file makes
    // creation refuse.
    write_file(path, std::to_string(getppid()));
    auto refused = create_pid_file(path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "Pid file already exists and another daemon seems to be running.\nPlease stop the "
              "daemon beforehand or delete the file manually: \"" +
                  path.string() + "\"");
    // A refusal leaves the existing file untouched.
    EXPECT_EQ(read_file(path), std::to_string(getppid()));
}

TEST(CreatePidFile, ReportsUnreadableAndUnparsableFiles) {
    TempDir directory;
    const auto path = directory / "vemto.pid";
    // A trailing newline makes the content unparsable, which gives a two-message chain: the
    // file-level context, then the parse cause.
    write_file(path, "123\n");
    auto unparsable = create_pid_file(path);
    ASSERT_FALSE(unparsable.has_value());
    EXPECT_EQ(unparsable.error().chain(),
              (std::vector<std::string>{"Failed to parse PID from file: \"" + path.string() + "\"",
                                        "invalid digit found in string"}));

    // Content that is not valid text fails while the file is being read, before any parse.
    write_file(path, "\xff");
    auto not_text = create_pid_file(path);
    ASSERT_FALSE(not_text.has_value());
    EXPECT_NE(not_text.error().message().find("while reading pid file"), std::string::npos);

    std::filesystem::remove(path);
    // A directory sitting at the pid path makes creation fail with an error that mentions the pid
    // file.
    std::filesystem::create_directory(path);
    auto directory_in_place = create_pid_file(path);
    ASSERT_FALSE(directory_in_place.has_value());
    EXPECT_NE(directory_in_place.error().message().find("pid file:"), std::string::npos)
        << directory_in_place.error().message();
}

TEST(RemovePidFile, ReportsAFileThatIsAlreadyGone) {
    TempDir directory;
    const auto path = directory / "vemto.pid";
    write_file(path, "1");
    EXPECT_TRUE(remove_pid_file(path).has_value());
    // Deleting a file that is already gone is an error rather than a no-op.
    auto gone = remove_pid_file(path);
    ASSERT_FALSE(gone.has_value());
    const auto* io_path =
        std::get_if<vemto_lib::error::LibraryError::IoPath>(&gone.error().variant);
    ASSERT_NE(io_path, nullptr);
    EXPECT_EQ(io_path->context, "removing pid file");
    EXPECT_EQ(io_path->path, path);
}

}  // namespace
}  // namespace vemto::daemon::startup
