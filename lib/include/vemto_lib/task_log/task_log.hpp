#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/platform/file.hpp"
#include "vemto_lib/task/task.hpp"

// Each task's output file: "task_logs/{id}.log" in the vemto directory, holding the raw bytes the
// task wrote to its standard output and standard error.
namespace vemto_lib::task_log {

using task::TaskId;

std::filesystem::path task_log_path(TaskId task_id, const std::filesystem::path& vemto_directory);

// Standard output and standard error of a task's process: one open file, created afresh and
// owner-only in place of whatever stood at the log's name, so both streams share its position
// and interleave in the order written. Neither descriptor is inherited until the spawner places
// it.
struct TaskLogHandles {
    platform::UniqueFd stdout_handle;
    platform::UniqueFd stderr_handle;
};

Result<TaskLogHandles> create_child_log_handles(TaskId task_id,
                                                const std::filesystem::path& vemto_directory);

// Removes the temporaries that creating a task's log left in "task_logs" when the process died
// before renaming one over the log's name; the removed paths.
std::vector<std::filesystem::path> remove_task_log_leftovers(
    const std::filesystem::path& vemto_directory);

// An existing log, read-only.
Result<platform::UniqueFd> open_task_log_for_read(TaskId task_id,
                                                  const std::filesystem::path& vemto_directory);

// An existing log, write-only from its start, neither truncated nor appended to.
Result<platform::UniqueFd> open_task_log_for_write(TaskId task_id,
                                                   const std::filesystem::path& vemto_directory);

// Removes the log if there is one; a failure is logged, not returned.
void remove_task_log(TaskId task_id, const std::filesystem::path& vemto_directory);

// Gives each of the two tasks the log the other one had, as when they exchange their ids; a task
// without a log leaves the other without one; the exchange is on disk when this returns. A failure
// is logged, not returned.
void exchange_task_logs(TaskId first, TaskId second, const std::filesystem::path& vemto_directory);

// The last `count` lines of an open log, joined by "\n" without a final line break. A line that
// is not UTF-8, or cannot be read, shows as "Vemto: Failed to read line.".
std::string read_last_log_lines(int fd, std::size_t count);

// Positions an open log so that reading on yields its last `count` lines; true when the whole
// file remains to be read.
Result<bool> seek_to_last_lines(int fd, std::uint64_t count);

struct CompressedLog {
    // The Snappy framing format.
    std::vector<std::uint8_t> bytes;
    // Whether the bytes hold the whole log rather than only its last lines.
    bool output_complete = true;
};

// The whole log, or its last `lines` lines, compressed in memory.
Result<CompressedLog> read_and_compress_log(TaskId task_id,
                                            const std::filesystem::path& vemto_directory,
                                            std::optional<std::uint64_t> lines);

}  // namespace vemto_lib::task_log
