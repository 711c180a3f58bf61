/*
 * Builds the ExecutionContext from the configuration's daemon section, with the paths and the
 * state file derived from the rest of the configuration.
 */
#include "scheduler/execution_context.hpp"

#include "scheduler/shell_command.hpp"
#include "vemto_lib/settings/paths.hpp"

namespace vemto::daemon::scheduler {

std::expected<ExecutionContext, std::string> make_execution_context(
    const vemto_lib::settings::Configuration& configuration) {
    const auto& daemon = configuration.daemon;
    // Checked before anything is copied, so a bad shell command returns only the checker's message
    // and no context.
    if (auto checked = scheduler::check_shell_command(daemon.shell_command); !checked) {
        return std::unexpected(checked.error());
    }
    ExecutionContext context;
    context.shell_command = daemon.shell_command;
    context.env_vars = {daemon.env_vars.begin(), daemon.env_vars.end()};
    context.pause_group_on_failure = daemon.pause_group_on_failure;
    context.pause_all_on_failure = daemon.pause_all_on_failure;
    context.callback = daemon.callback;
    context.callback_log_lines = daemon.callback_log_lines;
    context.vemto_directory = vemto_lib::settings::vemto_directory_path(configuration.shared);
    context.pid_file = vemto_lib::settings::pid_file_path(configuration.shared);
    // The saver writes to the state file location of this configuration, and the context holds it
    // through a shared pointer.
    context.save_state = state::StateSaves(
        std::make_shared<state::StateSaver>(state::state_file_location(configuration)));
    return context;
}

}  // namespace vemto::daemon::scheduler
