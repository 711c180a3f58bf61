/*
 * Reads a file's lines from last to first, and separately positions a file descriptor at the start
 * of a file's last lines. BackwardLineReader keeps buffer_ holding the read but not yet returned
 * part of the file, and unread_end_ marking where the next read must end. It pulls chunks from
 * ever earlier offsets into the front of the buffer until a line feed separates off the next line.
 * seek_to_last_lines scans backwards in fixed 4096-byte chunks counting line feeds, and leaves the
 * descriptor's position where it stops.
 */
#include "vemto_lib/file/backward_lines.hpp"

#include <algorithm>
#include <array>

#include "vemto_lib/platform/file.hpp"

namespace vemto_lib::file {
namespace {

constexpr std::size_t line_chunk_size = 8192;
constexpr std::size_t seek_chunk_size = 4096;

}  // namespace

std::expected<BackwardLineReader, std::error_code> BackwardLineReader::open(int fd) {
    // The end offset is where reading backwards starts; the descriptor is left positioned at the
    // end.
    const auto end = platform::seek(fd, 0, platform::SeekFrom::end);
    if (!end) {
        return std::unexpected(end.error());
    }
    return BackwardLineReader(fd, *end);
}

std::expected<bool, std::error_code> BackwardLineReader::read_chunk() {
    if (unread_end_ == 0) {
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>(unread_end_, std::max(line_chunk_size, buffer_.size())));
    std::string chunk(size, '\0');
    std::size_t filled = 0;
    // read_at may return fewer bytes than asked, so the loop keeps reading until the chunk is full
    // or the file ends.
    while (filled < size) {
        const auto got = platform::read_at(fd_, unread_end_ - size + filled,
                                           {chunk.data() + filled, size - filled});
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            // The file shrank under us: what is left of it is what we have.
            chunk.resize(filled);
            break;
        }
        filled += *got;
    }
    unread_end_ -= size;
    // Prepending keeps buffer_ in file order, with its last byte being the nearest byte not yet
    // returned.
    buffer_.insert(0, chunk);
    return true;
}

// Returns std::nullopt once every line, including the first, has been returned. Example: for
// "a\r\nb\r" it yields "b\r", then "a", then nullopt; "b\r" keeps its carriage return because no
// line feed ended it.
std::expected<std::optional<std::string>, std::error_code> BackwardLineReader::previous_line() {
    if (!started_) {
        started_ = true;
        if (auto read = read_chunk(); !read) {
            return std::unexpected(read.error());
        }
        // An empty file has no line; the line feed that ends a file ends its last line and
        // starts no empty line after it.
        exhausted_ = buffer_.empty();
        line_feed_ends_next_ = !buffer_.empty() && buffer_.back() == '\n';
        if (line_feed_ends_next_) {
            buffer_.pop_back();
        }
    }
    if (exhausted_) {
        return std::nullopt;
    }
    std::size_t line_feed;
    while ((line_feed = buffer_.rfind('\n')) == std::string::npos) {
        const auto read = read_chunk();
        if (!read) {
            return std::unexpected(read.error());
        }
        if (!*read) {
            break;
        }
    }
    std::string line;
    // There is no line feed left anywhere before this point in the file, so what remains is the
    // file's first line.
    if (line_feed == std::string::npos) {
        line = std::move(buffer_);
        buffer_.clear();
        exhausted_ = true;
    } else {
        line = buffer_.substr(line_feed + 1);
        buffer_.resize(line_feed);
    }
    // Only a carriage return ahead of a line feed belongs to the line break.
    if (line_feed_ends_next_ && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // Every line returned after this one ended at a line feed, which was removed when the line was
    // split off.
    line_feed_ends_next_ = true;
    return line;
}

}  // namespace vemto_lib::file

namespace vemto_lib::file {

// Returns false after seeking just past the line feed that precedes the last count lines. Returns
// true after seeking to offset 0 when the file has count or fewer line feeds. Example: "a\nb\nc\n"
// with count 2 meets line feeds at offsets 5, 3 and 1, matches the third and seeks to 2, just
// before "b". With count 0 the trailing line feed itself matches.
std::expected<bool, SeekLinesError> seek_to_last_lines(int fd, std::uint64_t count) {
    const auto end = platform::seek(fd, 0, platform::SeekFrom::end);
    if (!end) {
        return std::unexpected(SeekLinesError{SeekLinesStep::find_end, end.error()});
    }
    std::array<char, seek_chunk_size> chunk;
    std::uint64_t chunk_end = *end;
    std::uint64_t line_feeds_seen = 0;
    while (chunk_end > 0) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_end, chunk.size()));
        const std::uint64_t chunk_start = chunk_end - size;
        const auto got = platform::read_at(fd, chunk_start, {chunk.data(), size});
        if (!got) {
            return std::unexpected(SeekLinesError{SeekLinesStep::read_chunk, got.error()});
        }
        if (*got < size) {
            break;  // the file shrank; treat what is before as its start
        }
        for (std::size_t index = size; index-- > 0;) {
            // Matches the line feed reached once count of them have already been passed. The
            // post-increment happens only on line feeds, so other bytes leave the tally alone.
            if (chunk[index] != '\n' || line_feeds_seen++ != count) {
                continue;
            }
            const std::uint64_t target = chunk_start + index + 1;
            // Skipped when the target is the end, since the earlier seek already left the position
            // there.
            if (target != *end) {
                if (const auto moved = platform::seek(fd, static_cast<std::int64_t>(target),
                                                      platform::SeekFrom::start);
                    !moved) {
                    return std::unexpected(
                        SeekLinesError{SeekLinesStep::seek_target, moved.error()});
                }
            }
            return false;
        }
        chunk_end = chunk_start;
    }
    if (const auto moved = platform::seek(fd, 0, platform::SeekFrom::start); !moved) {
        return std::unexpected(SeekLinesError{SeekLinesStep::seek_target, moved.error()});
    }
    return true;
}

}  // namespace vemto_lib::file
