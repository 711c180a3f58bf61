/*
 * Checks the per-task log files kept under a task_logs directory: their path, the child's shared
 * stdout and stderr handles, opening for reading and writing, removal, reading the last lines, and
 * Snappy-compressing the log. Each test gets a fixture with a fresh temporary directory that
 * already holds task_logs. The test writes a file at the path task_log_path gives, calls the
 * library, and checks the bytes, permissions, captured log text or the failure's context string.
 * Failures are told apart by that context, which context_of pulls out of the two I/O error
 * variants.
 */
#include "vemto_lib/task_log/task_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/log_text.hpp"
#include "support/snappy_decoder.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vemto_lib::task_log;
namespace fs = std::filesystem;
namespace platform = vemto_lib::platform;

// Gives the context of an IoPath or Io error, and "<other>" for any other variant, so an
// unexpected error kind shows up as a failed string comparison.
std::string context_of(const vemto_lib::error::LibraryError& error) {
    if (const auto* io_path = std::get_if<vemto_lib::error::LibraryError::IoPath>(&error.variant)) {
        return io_path->context;
    }
    if (const auto* io = std::get_if<vemto_lib::error::LibraryError::Io>(&error.variant)) {
        return io->context;
    }
    return "<other>";
}

class TaskLog : public testing::Test {
  protected:
    // task_logs must exist before any log is created or opened; the missing-directory check relies
    // on "elsewhere" having no such subdirectory.
    TaskLog() { fs::create_directory(dir_ / "task_logs"); }

    fs::path log_of(TaskId id) const { return task_log_path(id, dir_.path()); }

    vemto_test::TempDir dir_;
};

TEST_F(TaskLog, PathIsTheIdInTheTaskLogsDirectory) {
    EXPECT_EQ(task_log_path(17, "/data/vemto"), fs::path("/data/vemto/task_logs/17.log"));
}

TEST_F(TaskLog, ChildHandlesShareOneFreshOwnerOnlyFile) {
    // The earlier output is there to show that creating the handles truncates: afterwards the file
    // holds only the three new lines, in the order they were written through either handle.
    vemto_test::write_file(log_of(3), "output of an earlier run");
    auto handles = create_child_log_handles(3, dir_.path());
    ASSERT_TRUE(handles.has_value());
    ASSERT_TRUE(platform::write_all(handles->stdout_handle.get(), "out 1\n"));
    ASSERT_TRUE(platform::write_all(handles->stderr_handle.get(), "err 1\n"));
    ASSERT_TRUE(platform::write_all(handles->stdout_handle.get(), "out 2\n"));
    EXPECT_EQ(vemto_test::read_file(log_of(3)), "out 1\nerr 1\nout 2\n");
    // After masking, only owner read and write remain, that is mode 0600.
    EXPECT_EQ(fs::status(log_of(3)).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    // Both descriptors carry close-on-exec.
    for (const int fd : {handles->stdout_handle.get(), handles->stderr_handle.get()}) {
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }

    // With no task_logs under "elsewhere", the stdout handle is the step that fails.
    const auto missing_directory = create_child_log_handles(3, dir_ / "elsewhere");
    ASSERT_FALSE(missing_directory);
    EXPECT_EQ(context_of(missing_directory.error()), "getting stdout handle");
}

TEST_F(TaskLog, OpeningForWriteStartsAtTheBeginningWithoutTruncating) {
    // Writing "abc" at offset 0 over "0123456789" leaves "abc3456789", so the file is neither
    // truncated nor appended to.
    vemto_test::write_file(log_of(4), "0123456789");
    auto fd = open_task_log_for_write(4, dir_.path());
    ASSERT_TRUE(fd.has_value());
    ASSERT_TRUE(platform::write_all(fd->get(), "abc"));
    EXPECT_EQ(vemto_test::read_file(log_of(4)), "abc3456789");

    // Neither open creates a missing log; both report the same context, and the file stays absent.
    for (const auto& opened :
         {open_task_log_for_write(5, dir_.path()), open_task_log_for_read(5, dir_.path())}) {
        ASSERT_FALSE(opened);
        EXPECT_EQ(context_of(opened.error()), "getting log file handle");
    }
    EXPECT_FALSE(fs::exists(log_of(5)));
}

TEST_F(TaskLog, RemovingLogsOnlyWhatFails) {
    // Captures what the library logs under the vemto_lib::log target.
    const vemto_test::LogCapture log("vemto_lib::log");
    vemto_test::write_file(log_of(1), "x");
    remove_task_log(1, dir_.path());
    EXPECT_FALSE(fs::exists(log_of(1)));
    // A log that does not exist is removed silently, so nothing has been logged yet.
    remove_task_log(2, dir_.path());
    EXPECT_EQ(vemto_test::log_text(log), "");

    // A non-empty directory standing at the log path makes removal fail, and only that failure is
    // logged as an error.
    fs::create_directories(log_of(6) / "in the way");
    remove_task_log(6, dir_.path());
    EXPECT_TRUE(
        vemto_test::log_contains(log, "error Failed to remove stdout file for task 6 with error "));
}

// The result joins the last count lines with line feeds and no trailing one. Carriage returns are
// stripped, and a count above the line total gives every line. An undecodable line is replaced by
// a fixed message while its neighbours stay.
TEST_F(TaskLog, LastLinesAsText) {
    const struct {
        std::string name;
        std::string content;
        std::size_t count;
        std::string text;
    } cases[] = {
        {"last two", "a\nb\nc\n", 2, "b\nc"},
        {"no final line feed", "a\nb\nc", 2, "b\nc"},
        {"carriage returns", "a\r\nb\r\n", 5, "a\nb"},
        {"empty file", "", 3, ""},
        {"no lines asked", "a\nb\n", 0, ""},
        {"empty lines kept", "a\n\n\nb\n", 3, "\n\nb"},
        {"not UTF-8 in the middle", "first\nbad \xFF\xFE\nlast\n", 3,
         "first\nVemto: Failed to read line.\nlast"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        vemto_test::write_file(log_of(7), test.content);
        const auto fd = open_task_log_for_read(7, dir_.path());
        ASSERT_TRUE(fd.has_value());
        EXPECT_EQ(read_last_log_lines(fd->get(), test.count), test.text);
    }
}

TEST_F(TaskLog, SeekingReportsItsStep) {
    vemto_test::write_file(log_of(8), "a\nb\nc\n");
    const auto readable = open_task_log_for_read(8, dir_.path());
    ASSERT_TRUE(readable.has_value());
    // Asking for two of three lines leaves the descriptor just before "b", so reading on yields
    // the last two lines with their line feeds.
    EXPECT_EQ(seek_to_last_lines(readable->get(), 2), false);
    EXPECT_EQ(platform::read_to_end(readable->get()), "b\nc\n");

    // A write-only descriptor makes the first read of the scan fail.
    const auto write_only = open_task_log_for_write(8, dir_.path());
    ASSERT_TRUE(write_only.has_value());
    const auto sought = seek_to_last_lines(write_only->get(), 1);
    ASSERT_FALSE(sought);
    EXPECT_EQ(context_of(sought.error()), "reading next log chunk");
}

TEST_F(TaskLog, CompressedLogDecodesToTheWholeFileOrItsLastLines) {
    std::string content;
    // At about 28 bytes a line this gives over 800 KB, more than one Snappy frame's 64 KiB of
    // input.
    for (int line = 0; line < 30000; ++line) {
        content += "progress " + std::to_string(line) + " of the build\n";
    }
    vemto_test::write_file(log_of(9), content);
    const struct {
        std::optional<std::uint64_t> lines;
        std::string expected;
        bool complete;
    } cases[] = {
        {std::nullopt, content, true},
        {2, "progress 29998 of the build\nprogress 29999 of the build\n", false},
        {30000, content, true},
        {0, "", false},
    };
    // output_complete is true only when the whole file was taken, either with no limit or with a
    // limit equal to the 30000 lines. Two lines keep their final line feed, and zero lines gives
    // empty output.
    for (const auto& test : cases) {
        // 999999 labels the case with no line limit.
        SCOPED_TRACE(test.lines.value_or(999999));
        const auto compressed = read_and_compress_log(9, dir_.path(), test.lines);
        ASSERT_TRUE(compressed.has_value());
        EXPECT_EQ(compressed->output_complete, test.complete);
        EXPECT_TRUE(vemto_test::decode_snappy_frames(compressed->bytes) == test.expected);
    }
    // Task 10 has no log, so the failure comes from opening it.
    const auto missing = read_and_compress_log(10, dir_.path(), std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(context_of(missing.error()), "getting log file handle");
}

}  // namespace
