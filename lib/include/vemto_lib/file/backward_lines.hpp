#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

namespace vemto_lib::file {

// Yields a file's lines from its last towards its first, reading only as much of the file's end
// as needed. A line ends at a line feed, which is dropped together with a carriage return right
// before it; a last line without a line feed is a line too. The descriptor's position is not used.
class BackwardLineReader {
  public:
    // Starts at the file's current end; an error when its size cannot be taken.
    static std::expected<BackwardLineReader, std::error_code> open(int fd);

    // The line before the previous one, or nothing at the start of the file.
    std::expected<std::optional<std::string>, std::error_code> previous_line();

  private:
    BackwardLineReader(int fd, std::uint64_t end) : fd_(fd), unread_end_(end) {}

    // Prepends the next chunk before the buffered bytes; false at the start of the file.
    std::expected<bool, std::error_code> read_chunk();

    int fd_;
    std::uint64_t unread_end_;  // the bytes before this offset are not in the buffer yet
    std::string buffer_;        // bytes [unread_end_, unread_end_ + buffer_.size()) of the file
    bool started_ = false;
    bool exhausted_ = false;
    bool line_feed_ends_next_ = true;  // false only for a last line without its line feed
};

// Which step of positioning a file at its last lines failed.
enum class SeekLinesStep { find_end, read_chunk, seek_target };

struct SeekLinesError {
    SeekLinesStep step;
    std::error_code error;
};

// Moves the file's position to just after its line feed number `count`, counted from the end
// from 0, reading backwards in chunks of 4096 bytes. Reading on then yields the last `count`
// lines (plus an unterminated last line). Returns true when no such line feed exists and the
// file stands at its start, so the whole file remains to be read.
std::expected<bool, SeekLinesError> seek_to_last_lines(int fd, std::uint64_t count);

}  // namespace vemto_lib::file
