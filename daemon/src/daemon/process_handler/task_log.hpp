#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"
#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/task/task.hpp"

namespace vemto::daemon::process_handler {

using vemto_lib::task::TaskId;

// The handles a task's process writes its standard output and standard error to: the task's
// log file, and a duplicate of it.
struct TaskLogHandles {
    platform::UniqueFd stdout_handle;
    platform::UniqueFd stderr_handle;
};

std::filesystem::path task_log_path(TaskId task_id, const std::filesystem::path& vemto_directory);

// Creates or empties the task's log.
vemto_lib::Result<TaskLogHandles> create_child_log_handles(
    TaskId task_id, const std::filesystem::path& vemto_directory);

// Writes the text at the start of the task's existing log. A log that cannot be opened is
// passed over in silence; a failed write is logged.
void write_to_task_log(TaskId task_id, const std::filesystem::path& vemto_directory,
                       std::string_view text);

// A missing log is no error; a failed removal is logged.
void remove_task_log(TaskId task_id, const std::filesystem::path& vemto_directory);

}  // namespace vemto::daemon::process_handler
