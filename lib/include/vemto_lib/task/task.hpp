#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vemto_lib/task/task_status.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto_lib::task {

using TaskId = std::uint64_t;

// The environment of a task has no meaningful order. It is kept sorted by name so that every
// writer (state file, messages, logs) produces the same bytes for the same task.
using Environment = std::map<std::string, std::string>;

// One shell command and everything the daemon keeps about it. The fields stand in the order in
// which the state file and the messages encode them.
struct Task {
    // 0 until the task is put into the task map, then equal to its key there.
    TaskId id = 0;
    DateTime created_at;
    // As the client entered it.
    std::string original_command;
    // What is run: the alias-expanded command.
    std::string command;
    // Working directory.
    std::filesystem::path path;
    Environment envs;
    std::string group;
    // Tasks that must have ended with Success before this one may start.
    std::vector<TaskId> dependencies;
    // Higher first; among equal priorities the lower id.
    std::int32_t priority = 0;
    std::optional<std::string> label;
    TaskStatus status;

    friend bool operator==(const Task&, const Task&) = default;
};

// A new task, created now, with id 0 and both commands equal to `command`.
Task create_task(std::string command, std::filesystem::path path, Environment envs,
                 std::string group, TaskStatus status, std::vector<TaskId> dependencies,
                 std::int32_t priority, std::optional<std::string> label);

inline Task clone_task(const Task& task) {
    return task;
}

// The environment never shows: it can hold secrets.
void write_debug(format::DebugWriter& w, const Task& task);
std::string debug_task(const Task& task, bool multi_line = false);

}  // namespace vemto_lib::task
