#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemto_lib::format {
class DebugWriter;
}

namespace vemto::daemon::scheduler {

// A command ready to be completed with a working directory and standard handles.
struct PreparedCommand {
    std::string program;
    std::vector<std::string> arguments;
    // The daemon's `env_vars`, to be set in the process's environment.
    std::map<std::string, std::string> environment;
};

// The debug text names the environment variables but never shows their values: operators keep
// credentials there.
void write_debug(vemto_lib::format::DebugWriter& writer, const PreparedCommand& command);

// The names of the variables, for log lines that must not show the values.
std::vector<std::string> variable_names(const std::map<std::string, std::string>& environment);

// The configured list, or the default that hands the command to `sh -c`.
std::vector<std::string> shell_command_template(
    const std::optional<std::vector<std::string>>& shell_command);

// Whether every element of a configured list renders with the command text as its only
// variable; the refusal names the setting and says what is wrong.
std::expected<void, std::string> check_shell_command(
    const std::optional<std::vector<std::string>>& shell_command);

// Renders each element of the template with `vemto_command_string` = `command` (never rendering
// the command itself), takes the first as the program and the rest as its arguments, and adds
// `env_vars`. Fails only for a list that `check_shell_command` refuses.
std::expected<PreparedCommand, std::string> prepare_command(
    const std::optional<std::vector<std::string>>& shell_command,
    const std::map<std::string, std::string>& env_vars, std::string_view command);

}  // namespace vemto::daemon::scheduler
