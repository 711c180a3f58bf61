/*
 * Turns the configured shell command list, or the default `sh -c` list, into a program and its
 * arguments by rendering each element as a template whose one variable holds the task's command
 * text. `check_shell_command` tests a configured list ahead of time by rendering it with a sample
 * value. `prepare_command` does the real rendering, takes the first result as the program, and
 * attaches the daemon's environment variables. `variable_names` and `write_debug` keep variable
 * values out of the log lines.
 */
#include "scheduler/shell_command.hpp"

#include <fmt/format.h>

#include "templating/template.hpp"
#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::scheduler {

using templating::render_template;
using templating::TemplateObject;
using templating::TemplateValue;

namespace {

// The default list in `shell_command_template` spells this name out in its own text, so the two
// must stay the same.
constexpr std::string_view command_variable = "vemto_command_string";

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for("vemto::process_helper");
}

// A one-entry object; for example, command "make" gives {"vemto_command_string": "make"}, with the
// command passed as a value.
TemplateValue parameters(std::string_view command) {
    return TemplateObject{{std::string(command_variable), TemplateValue(command)}};
}

// Stops at the first element that fails to render, and reports that element together with the
// parameters as JSON.
std::expected<std::vector<std::string>, std::string> render_all(
    const std::vector<std::string>& elements, std::string_view command) {
    const TemplateValue context = parameters(command);
    std::vector<std::string> rendered;
    rendered.reserve(elements.size());
    for (const auto& element : elements) {
        auto text = render_template(element, context);
        if (!text) {
            return std::unexpected(
                fmt::format("Failed to render shell command for template: {} and parameters: "
                            "{{\"{}\": {}}}",
                            element, command_variable, TemplateValue(command).to_json()));
        }
        rendered.push_back(std::move(*text));
    }
    // An empty list renders nothing and the loop never runs, so it is refused here;
    // `prepare_command` relies on at least one element to take as the program.
    if (rendered.empty()) {
        return std::unexpected(std::string("The shell command template is empty"));
    }
    return rendered;
}

}  // namespace

std::vector<std::string> variable_names(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> names;
    names.reserve(environment.size());
    for (const auto& [name, value] : environment) {
        names.push_back(name);
    }
    return names;
}

void write_debug(vemto_lib::format::DebugWriter& writer, const PreparedCommand& command) {
    writer.begin_record("PreparedCommand");
    writer.field("program", command.program);
    writer.field("arguments", command.arguments);
    writer.field("environment", variable_names(command.environment));
    writer.end_record();
}

std::vector<std::string> shell_command_template(
    const std::optional<std::vector<std::string>>& shell_command) {
    if (shell_command) {
        return *shell_command;
    }
    return {"sh", "-c", "{{ vemto_command_string }}"};
}

std::expected<void, std::string> check_shell_command(
    const std::optional<std::vector<std::string>>& shell_command) {
    if (!shell_command) {
        return {};
    }
    if (shell_command->empty()) {
        return std::unexpected(std::string(
            "Invalid daemon setting \"shell_command\": the list is empty, so there is no "
            "program to run"));
    }
    // Any command text would do here: the check is only that each element renders with the
    // variable defined.
    const TemplateValue context = parameters("true");
    // Elements are reported counting from 1, so a failure in `(*shell_command)[1]` is named
    // "element 2".
    for (std::size_t i = 0; i < shell_command->size(); ++i) {
        const auto& element = (*shell_command)[i];
        if (auto rendered = render_template(element, context); !rendered) {
            return std::unexpected(fmt::format(
                "Invalid daemon setting \"shell_command\": element {} ({}) does not render with "
                "\"{}\" as its only variable: {}",
                i + 1, TemplateValue(element).to_json(), command_variable,
                rendered.error().message));
        }
    }
    return {};
}

std::expected<PreparedCommand, std::string> prepare_command(
    const std::optional<std::vector<std::string>>& shell_command,
    const std::map<std::string, std::string>& env_vars, std::string_view command) {
    auto rendered = render_all(shell_command_template(shell_command), command);
    if (!rendered) {
        return std::unexpected(rendered.error());
    }
    // With the default list and command "make", this gives program "sh" and arguments {"-c",
    // "make"}.
    PreparedCommand prepared;
    prepared.program = std::move(rendered->front());
    prepared.arguments.assign(std::make_move_iterator(rendered->begin() + 1),
                              std::make_move_iterator(rendered->end()));
    // With no variables, the environment stays empty and no info line is written.
    if (!env_vars.empty()) {
        // Only the names: operators keep credentials in these values.
        logger()->info("Inject environment variables: {}",
                       vemto_lib::format::debug_text(variable_names(env_vars)));
        prepared.environment = env_vars;
    }
    logger()->debug("Prepared command before spawn command={}",
                    vemto_lib::format::debug_text(prepared));
    return prepared;
}

}  // namespace vemto::daemon::scheduler
