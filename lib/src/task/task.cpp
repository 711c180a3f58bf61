/*
 * Builds a new Task from its parts and gives Task its debug form through the shared record
 * description.
 */
#include "vemto_lib/task/task.hpp"

#include "task/descriptions.hpp"
#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::task {

Task create_task(std::string command, std::filesystem::path path, Environment envs,
                 std::string group, TaskStatus status, std::vector<TaskId> dependencies,
                 std::int32_t priority, std::optional<std::string> label) {
    Task task;
    // created_at is stamped here. The id is not set, so the caller must assign it.
    task.created_at = DateTime::now();
    // The copy must come before command is moved from; afterwards original_command and command
    // start out equal.
    task.original_command = command;
    task.command = std::move(command);
    task.path = std::move(path);
    task.envs = std::move(envs);
    task.group = std::move(group);
    task.status = std::move(status);
    task.dependencies = std::move(dependencies);
    task.priority = priority;
    task.label = std::move(label);
    return task;
}

void write_debug(format::DebugWriter& w, const Task& task) {
    record::write_record_debug(w, task);
}

std::string debug_task(const Task& task, bool multi_line) {
    return format::debug_text(task, multi_line);
}

}  // namespace vemto_lib::task
