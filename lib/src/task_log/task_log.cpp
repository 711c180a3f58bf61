/*
 * Manages each task's output log under the task_logs folder of the vemto directory. It creates the
 * log fresh for a child's stdout and stderr, opens it to read or to write, removes it, and swaps
 * two tasks' logs. It also reads the log's tail, either as text or as a Snappy-framed compressed
 * block. Every path comes from task_log_path, so a task's id alone names its log. Failures return
 * a LibraryError with a context string, except in removal and exchange, which only log them.
 */
#include "vemto_lib/task_log/task_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <span>

#include "vemto_lib/compress/snappy_frame.hpp"
#include "vemto_lib/file/backward_lines.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto_lib::task_log {
namespace {

using error::IoError;
using error::LibraryError;

// Stands in for a line that failed to read or is not valid UTF-8.
constexpr std::string_view unreadable_line = "Vemto: Failed to read line.";

// Failures carry the path, unlike io_error below.
Result<platform::UniqueFd> open_log(TaskId task_id, const std::filesystem::path& vemto_directory,
                                    platform::OpenMode mode, std::string_view context) {
    const auto path = task_log_path(task_id, vemto_directory);
    auto fd = platform::open_file(path, mode);
    if (!fd) {
        return std::unexpected(
            LibraryError::IoPath{path, std::string(context), IoError::from_error_code(fd.error())});
    }
    return std::move(*fd);
}

LibraryError io_error(std::string_view context, std::error_code error) {
    return LibraryError::Io{std::string(context), IoError::from_error_code(error)};
}

}  // namespace

std::filesystem::path task_log_path(TaskId task_id, const std::filesystem::path& vemto_directory) {
    // For example, task 7 gives <vemto_directory>/task_logs/7.log.
    return vemto_directory / "task_logs" / fmt::format("{}.log", task_id);
}

Result<TaskLogHandles> create_child_log_handles(TaskId task_id,
                                                const std::filesystem::path& vemto_directory) {
    // Whatever an earlier run, task or user left at the log's name goes: a link there is not
    // followed, and a file of another mode does not decide who reads this run's output.
    const auto path = task_log_path(task_id, vemto_directory);
    auto stdout_handle = platform::create_fresh_file(path);
    if (!stdout_handle) {
        return std::unexpected(LibraryError::IoPath{
            path, "getting stdout handle", IoError::from_error_code(stdout_handle.error())});
    }
    // stderr is a duplicate of the stdout descriptor, so both streams write into the one file.
    auto stderr_handle = platform::duplicate(stdout_handle->get());
    if (!stderr_handle) {
        return std::unexpected(io_error("cloning stderr handle", stderr_handle.error()));
    }
    return TaskLogHandles{std::move(*stdout_handle), std::move(*stderr_handle)};
}

std::vector<std::filesystem::path> remove_task_log_leftovers(
    const std::filesystem::path& vemto_directory) {
    // A name is accepted only if parsing its leading digits and rebuilding the log name gives it
    // back. For example, "7.log" parses 7 and rebuilds as "7.log", so it is accepted. "07.log"
    // also parses 7 but rebuilds as "7.log", so it is rejected.
    const auto is_task_log_name = [&vemto_directory](std::string_view name) {
        TaskId id = 0;
        const char* const end = name.data() + name.size();
        // Only the name the task's id gives: no sign, no leading zero, nothing around it.
        return std::from_chars(name.data(), end, id).ec == std::errc() &&
               task_log_path(id, vemto_directory).filename().native() == name;
    };
    // Id 0 is used only to obtain the task_logs folder.
    return platform::remove_fresh_file_leftovers(task_log_path(0, vemto_directory).parent_path(),
                                                 is_task_log_name);
}

Result<platform::UniqueFd> open_task_log_for_read(TaskId task_id,
                                                  const std::filesystem::path& vemto_directory) {
    return open_log(task_id, vemto_directory, platform::OpenMode::read, "getting log file handle");
}

Result<platform::UniqueFd> open_task_log_for_write(TaskId task_id,
                                                   const std::filesystem::path& vemto_directory) {
    // The file is opened only if it already exists; it is not created.
    return open_log(task_id, vemto_directory, platform::OpenMode::write_existing,
                    "getting log file handle");
}

void remove_task_log(TaskId task_id, const std::filesystem::path& vemto_directory) {
    const auto path = task_log_path(task_id, vemto_directory);
    std::error_code error;
    // symlink_status makes a link count as present, so the link itself is removed and not its
    // target. A missing entry, or a failure to check, returns silently.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || status.type() == std::filesystem::file_type::not_found) {
        return;
    }
    std::filesystem::remove(path, error);
    if (error) {
        logging::logger_for("vemto_lib::log")
            ->error("Failed to remove stdout file for task {} with error {}", task_id,
                    IoError::from_error_code(error).display_text());
    }
}

void exchange_task_logs(TaskId first, TaskId second, const std::filesystem::path& vemto_directory) {
    // No task log is ever named like this, so a temporary left by a crash cannot be mistaken for
    // one.
    const auto temporary = vemto_directory / "task_logs" / fmt::format("{}.log.exchange", first);
    // The temporary name is derived from the first id, so exchanges of different task pairs use
    // different temporaries.
    auto exchanged = platform::exchange_files(task_log_path(first, vemto_directory),
                                              task_log_path(second, vemto_directory), temporary);
    // Renames live in the folder's entries: until those are on disk, a power loss can put each
    // log back with the task that no longer has its id.
    if (exchanged) {
        // The folder is synced only after a successful exchange. A failure at either step reaches
        // the single log call below.
        exchanged = platform::sync_directory(temporary.parent_path());
    }
    if (!exchanged) {
        logging::logger_for("vemto_lib::log")
            ->error("Failed to exchange the log files of tasks {} and {} with error {}", first,
                    second, IoError::from_error_code(exchanged.error()).display_text());
    }
}

std::string read_last_log_lines(int fd, std::size_t count) {
    auto reader = file::BackwardLineReader::open(fd);
    // Returns empty text if the reader cannot open or no lines are asked for.
    if (!reader || count == 0) {
        return {};
    }
    std::vector<std::string> lines;
    // Lines arrive newest first. If the reader yields "c" and then "b" for a count of 2, the loop
    // stops with ["c", "b"].
    while (lines.size() < count) {
        auto line = reader->previous_line();
        if (!line) {
            // The reader cannot go on past a failed read; what was read so far stands.
            lines.emplace_back(unreadable_line);
            break;
        }
        // No line is left before the start of the file.
        if (!*line) {
            break;
        }
        // Each invalid UTF-8 line is replaced on its own, so the rest of the tail still shows.
        lines.push_back(text::is_valid_utf8(**line) ? std::move(**line)
                                                    : std::string(unreadable_line));
    }
    std::string joined;
    // The lines are joined in reverse, oldest first with no trailing newline; ["c", "b"] becomes
    // "b\nc".
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line != lines.rbegin()) {
            joined.push_back('\n');
        }
        joined.append(*line);
    }
    return joined;
}

// The bool from file::seek_to_last_lines is passed through; read_and_compress_log stores it as
// output_complete. Each failing step is given its own context text.
Result<bool> seek_to_last_lines(int fd, std::uint64_t count) {
    const auto sought = file::seek_to_last_lines(fd, count);
    if (!sought) {
        switch (sought.error().step) {
            case file::SeekLinesStep::find_end:
                return std::unexpected(io_error("seeking to start of file", sought.error().error));
            case file::SeekLinesStep::read_chunk:
                return std::unexpected(io_error("reading next log chunk", sought.error().error));
            case file::SeekLinesStep::seek_target:
                return std::unexpected(
                    io_error("seeking to correct position", sought.error().error));
        }
    }
    return *sought;
}

Result<CompressedLog> read_and_compress_log(TaskId task_id,
                                            const std::filesystem::path& vemto_directory,
                                            std::optional<std::uint64_t> lines) {
    // Returns the path-carrying error from opening unchanged.
    const auto fd = open_task_log_for_read(task_id, vemto_directory);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    CompressedLog log;
    // Without a line count, the whole file is read from its start, and output_complete keeps
    // CompressedLog's default.
    if (lines) {
        const auto whole_file = seek_to_last_lines(fd->get(), *lines);
        if (!whole_file) {
            return std::unexpected(whole_file.error());
        }
        log.output_complete = *whole_file;
    }
    compress::SnappyFrameWriter writer;
    // The file is read in 64 KiB pieces and fed to the compressor piece by piece, so the whole log
    // is never held uncompressed.
    std::vector<char> buffer(65536);
    for (;;) {
        const auto got = platform::read_some(fd->get(), buffer);
        if (!got) {
            return std::unexpected(io_error("compressing log output", got.error()));
        }
        // A read of zero bytes marks the end of the file.
        if (*got == 0) {
            break;
        }
        writer.write(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), *got));
    }
    // finish consumes the writer and yields the complete framed output.
    log.bytes = std::move(writer).finish();
    return log;
}

}  // namespace vemto_lib::task_log
