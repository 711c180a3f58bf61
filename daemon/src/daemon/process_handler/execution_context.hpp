#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vemto_lib/task/state.hpp"

namespace vemto::daemon::process_handler {

// What task execution reads of the daemon's configuration, and how it writes the state file.
// Built once at start-up; every holder only reads it.
struct ExecutionContext {
    std::optional<std::vector<std::string>> shell_command;
    std::map<std::string, std::string> env_vars;
    bool pause_group_on_failure = false;
    bool pause_all_on_failure = false;
    // Task logs live in its "task_logs" directory.
    std::filesystem::path vemto_directory;
    std::filesystem::path pid_file;
    // Writes the state file; the error says what failed.
    std::function<std::expected<void, std::string>(const vemto_lib::task::State&)> save_state;
};

}  // namespace vemto::daemon::process_handler
