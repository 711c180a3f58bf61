/*
 * Derives each task's log path under the vemto directory and manages that one file: it creates the
 * file for a child's output, writes into it and deletes it. The child's standard error is a
 * duplicate of its standard output handle, so both streams land in the same file. Creation
 * failures come back as errors, while write and removal failures are only logged.
 */
#include "daemon/process_handler/task_log.hpp"

#include <fmt/format.h>

#include "logger.hpp"
#include "platform/log_file.hpp"
#include "vemto_lib/error/io_error.hpp"

namespace vemto::daemon::process_handler {

std::filesystem::path task_log_path(TaskId task_id, const std::filesystem::path& vemto_directory) {
    // For example, task 42 and directory /d give /d/task_logs/42.log. Every function here derives
    // the path this way, so they all reach the same file.
    return vemto_directory / "task_logs" / fmt::format("{}.log", task_id);
}

vemto_lib::Result<TaskLogHandles> create_child_log_handles(
    TaskId task_id, const std::filesystem::path& vemto_directory) {
    using vemto_lib::error::IoError;
    using vemto_lib::error::LibraryError;
    const auto path = task_log_path(task_id, vemto_directory);
    auto stdout_handle = platform::create_log_for_writing(path);
    if (!stdout_handle) {
        return std::unexpected(LibraryError::IoPath{
            path, "getting stdout handle", IoError::from_error_code(stdout_handle.error())});
    }
    // Standard error is a duplicate of the standard output handle, not a second opening of the
    // path. A failure here is reported without the path.
    auto stderr_handle = platform::duplicate(*stdout_handle);
    if (!stderr_handle) {
        return std::unexpected(LibraryError::Io{"cloning stderr handle",
                                                IoError::from_error_code(stderr_handle.error())});
    }
    return TaskLogHandles{std::move(*stdout_handle), std::move(*stderr_handle)};
}

void write_to_task_log(TaskId task_id, const std::filesystem::path& vemto_directory,
                       std::string_view text) {
    auto log = platform::open_log_for_writing(task_log_path(task_id, vemto_directory));
    if (!log) {
        return;
    }
    if (auto written = platform::write_all(*log, text); !written) {
        logger_for("vemto::daemon::process_handler::spawn")
            ->error("Failed to write spawn error to task log: {}",
                    vemto_lib::error::IoError::from_error_code(written.error()).display_text());
    }
}

void remove_task_log(TaskId task_id, const std::filesystem::path& vemto_directory) {
    std::error_code error;
    std::filesystem::remove(task_log_path(task_id, vemto_directory), error);
    if (error) {
        logger_for("vemto_lib::log")
            ->error("Failed to remove stdout file for task {} with error {}", task_id,
                    vemto_lib::error::IoError::from_error_code(error).display_text());
    }
}

}  // namespace vemto::daemon::process_handler
