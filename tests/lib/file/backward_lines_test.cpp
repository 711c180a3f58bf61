/*
 * Tests the backward line reader and seek_to_last_lines against small files in a temporary
 * directory. The fixture writes each case's content to a single file, reopens it read-only and
 * returns the descriptor. Each test then does one of two things: it pulls lines from the end until
 * the reader reports there are none left, or it seeks and reads whatever follows the new offset
 * through rest_of. Table-driven cases cover empty files, unterminated last lines, carriage
 * returns, and lines longer than one read chunk. A last test opens the file write-only to check
 * that a failing read names the step it failed in.
 */
#include "vemto_lib/file/backward_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vemto_lib/platform/file.hpp"

namespace {

using vemto_lib::file::BackwardLineReader;
using vemto_lib::file::seek_to_last_lines;
using vemto_lib::platform::open_file;
using vemto_lib::platform::OpenMode;

class BackwardLines : public testing::Test {
  protected:
    // Every call rewrites the same file.log, so each case in a loop replaces the previous case's
    // content; the returned descriptor owns the open file for that case.
    vemto_lib::platform::UniqueFd open_with(std::string_view content) {
        vemto_test::write_file(dir_ / "file.log", content);
        auto fd = open_file(dir_ / "file.log", OpenMode::read);
        EXPECT_TRUE(fd.has_value());
        return std::move(*fd);
    }

    // Reads from the descriptor's current offset to the end. A failed read yields a marker text
    // that no case expects, so the comparison fails instead of the test stopping.
    std::string rest_of(int fd) {
        return vemto_lib::platform::read_to_end(fd).value_or("<read failed>");
    }

    vemto_test::TempDir dir_;
};

std::string long_line(char fill, std::size_t size) {
    return std::string(size, fill);
}

TEST_F(BackwardLines, YieldsLinesFromTheEnd) {
    // The cases pin the line rules. A final line feed adds no empty line, and a carriage return is
    // dropped only directly before a line feed. Every line feed ends a line, so "\n\na\n\n" yields
    // "", "a", "", "" from the end.
    const struct {
        std::string name;
        std::string content;
        std::vector<std::string> lines;  // in the order they are yielded
    } cases[] = {
        {"empty file", "", {}},
        {"terminated lines", "a\nb\nc\n", {"c", "b", "a"}},
        {"unterminated last line", "a\nb\nc", {"c", "b", "a"}},
        {"carriage returns dropped", "a\r\nb\r\n", {"b", "a"}},
        {"lone carriage return kept", "a\rb\n", {"a\rb"}},
        {"carriage return of an unterminated last line kept", "a\r\nb\r", {"b\r", "a"}},
        {"empty lines", "\n\na\n\n", {"", "a", "", ""}},
        {"single line feed", "\n", {""}},
        {"lines across chunks",
         long_line('x', 10000) + "\n" + long_line('y', 20000) + "\nz",
         {"z", long_line('y', 20000), long_line('x', 10000)}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto fd = open_with(test.content);
        auto reader = BackwardLineReader::open(fd.get());
        ASSERT_TRUE(reader.has_value());
        std::vector<std::string> lines;
        // The outer result reports read errors; the inner optional is empty once the start of the
        // file is reached.
        for (;;) {
            auto line = reader->previous_line();
            ASSERT_TRUE(line.has_value());
            if (!line->has_value()) {
                break;
            }
            lines.push_back(std::move(**line));
        }
        EXPECT_EQ(lines, test.lines);
        // Asking again after reaching the start must still give an empty optional rather than an
        // error or another line.
        const auto after_the_start = reader->previous_line();
        ASSERT_TRUE(after_the_start.has_value());
        EXPECT_FALSE(after_the_start->has_value());
    }
}

TEST_F(BackwardLines, SeekLeavesTheFileBeforeItsLastLines) {
    // Builds 2000 short lines, 18890 bytes in all, so the last three lines lie far from the start
    // across several 4096-byte chunks.
    const std::string many_lines = [] {
        std::string text;
        for (int line = 0; line < 2000; ++line) {
            text += "line " + std::to_string(line) + "\n";
        }
        return text;
    }();
    // whole_file says whether the count reached the start of the file, and rest is what a read
    // from the new offset returns. For "two of three", count 2 on "a\nb\nc\n" leaves the offset
    // after "a\n", so rest is "b\nc\n". With count 0 only an unterminated tail such as "b"
    // remains. In the chunk-border case, 4095 bytes plus a line feed make 4096, so the first
    // line's line feed is the last byte of the earlier chunk.
    const struct {
        std::string name;
        std::string content;
        std::uint64_t count;
        bool whole_file;
        std::string rest;
    } cases[] = {
        {"two of three", "a\nb\nc\n", 2, false, "b\nc\n"},
        {"all three", "a\nb\nc\n", 3, true, "a\nb\nc\n"},
        {"none", "a\nb\nc\n", 0, false, ""},
        {"none, unterminated last line", "a\nb", 0, false, "b"},
        {"one, unterminated last line", "a\nb\nc", 1, false, "b\nc"},
        {"more than the file has", "a\nb\n", 10, true, "a\nb\n"},
        {"empty file", "", 3, true, ""},
        {"across 4096-byte chunks", many_lines, 3, false, "line 1997\nline 1998\nline 1999\n"},
        {"line feed at a chunk border",
         std::string(4095, 'x') + "\n" + std::string(4095, 'y') + "\n", 1, false,
         std::string(4095, 'y') + "\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto fd = open_with(test.content);
        // Moves fd's offset and returns either the whole-file flag or an error.
        const auto whole_file = seek_to_last_lines(fd.get(), test.count);
        ASSERT_TRUE(whole_file.has_value());
        EXPECT_EQ(*whole_file, test.whole_file);
        EXPECT_EQ(rest_of(fd.get()), test.rest);
    }
}

TEST_F(BackwardLines, FailuresNameTheirStep) {
    // A file opened only for writing cannot be read.
    vemto_test::write_file(dir_ / "file.log", "a\nb\n");
    auto fd = open_file(dir_ / "file.log", OpenMode::write_existing);
    ASSERT_TRUE(fd.has_value());
    // The descriptor can be written but not read, so the first chunk read fails; the error names
    // read_chunk with the bad-descriptor errc.
    const auto sought = seek_to_last_lines(fd->get(), 1);
    ASSERT_FALSE(sought.has_value());
    EXPECT_EQ(sought.error().step, vemto_lib::file::SeekLinesStep::read_chunk);
    EXPECT_EQ(sought.error().error, std::errc::bad_file_descriptor);
}

}  // namespace
