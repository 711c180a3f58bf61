#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/wake.hpp"
#include "state/internal_state.hpp"
#include "state/state_store.hpp"
#include "vemto_lib/settings/configuration.hpp"
#include "vemto_lib/task_log/task_log.hpp"

namespace vemto::daemon::scheduler {

// What task execution reads of the daemon's configuration, how it writes the state file and how
// it wakes the task handler.
// Built once at start-up; every holder only reads it.
struct ExecutionContext {
    std::optional<std::vector<std::string>> shell_command;
    std::map<std::string, std::string> env_vars;
    bool pause_group_on_failure = false;
    bool pause_all_on_failure = false;
    // The template of the command run for every task that ends; none runs nothing.
    std::optional<std::string> callback;
    // How many of the last lines of a task's log a callback gets as its output.
    std::uint64_t callback_log_lines = 10;
    // Task logs live in its "task_logs" directory.
    std::filesystem::path vemto_directory;
    std::filesystem::path pid_file;
    state::StateSaves save_state;
    // Creates the log a task about to start writes into.
    std::function<vemto_lib::Result<vemto_lib::task_log::TaskLogHandles>(
        vemto_lib::task_log::TaskId, const std::filesystem::path&)>
        create_log_handles = vemto_lib::task_log::create_child_log_handles;
    // A request handler that changed what a pass may do calls `wake.notify()` (after it saved).
    TaskHandlerWake wake;
};

// The context of a configuration, saving to its state file. A `shell_command` list that cannot
// give a program for every command (empty, or an element that does not render) is refused here,
// at start-up, rather than failing every task later; the refusal names the setting.
std::expected<ExecutionContext, std::string> make_execution_context(
    const vemto_lib::settings::Configuration& configuration);

}  // namespace vemto::daemon::scheduler
