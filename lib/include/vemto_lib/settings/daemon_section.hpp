#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vemto_lib::settings {

// Settings only the daemon uses. Read once at start-up and never changed afterwards.
struct DaemonSection {
    // When a task fails, pause its group.
    bool pause_group_on_failure = false;
    // When a task fails and `pause_group_on_failure` is false, pause every group.
    bool pause_all_on_failure = false;
    // Keep the state file gzip-compressed as "state.json.gz" instead of "state.json".
    bool compress_state_file = false;
    // Template of the command run when a task ends; absent means no callback. Kept as written.
    std::optional<std::string> callback;
    // Added to the environment of every task and callback process. Names are case-sensitive; the
    // order is unspecified.
    std::unordered_map<std::string, std::string> env_vars;
    // How many of the last lines of a task's log the callback gets as its output.
    std::uint64_t callback_log_lines = 10;
    // Templates of the program and its arguments that run a task's command; absent means task
    // execution's own default. An empty list is kept as given: task execution refuses it.
    std::optional<std::vector<std::string>> shell_command;

    friend bool operator==(const DaemonSection&, const DaemonSection&) = default;
};

}  // namespace vemto_lib::settings
