/*
 * Tests `prepare_command` and `check_shell_command`. Without a template the command runs as `sh -c
 * <command>`; with one, each element is rendered with the command string filled in, the first
 * element becoming the program and the rest its arguments. The command is inserted as it is, even
 * when it holds quotes, `&&` or template markers. Templates that are empty, name another variable
 * or fail to parse are refused with an error naming the setting and the element, and
 * `prepare_command` fails on them too.
 */
#include "scheduler/shell_command.hpp"

#include <gtest/gtest.h>

namespace vemto::daemon::scheduler {
namespace {

using Template = std::optional<std::vector<std::string>>;

TEST(ShellCommand, RendersEachElementWithTheCommandAsItIs) {
    struct Case {
        Template shell_command;
        std::string command;
        std::string program;
        std::vector<std::string> arguments;
    };
    // Holds template markers and shell characters that must come out unchanged, showing the
    // command text itself is not rendered.
    const std::string tricky = R"(echo "{{ vemto_command_string }}" '<a>' && x=1 & {{#if}})";
    for (const auto& [shell_command, command, program, arguments] : {
             Case{std::nullopt, "ls -la", "sh", {"-c", "ls -la"}},
             Case{std::nullopt, tricky, "sh", {"-c", tricky}},
             Case{Template({"bash", "-lc", "{{vemto_command_string}}"}), "x", "bash", {"-lc", "x"}},
             Case{Template({"zsh", "-c", "set -e; {{ vemto_command_string }}"}),
                  "a",
                  "zsh",
                  {"-c", "set -e; a"}},
             Case{Template({"/bin/run-{{vemto_command_string}}"}), "it", "/bin/run-it", {}},
         }) {
        auto prepared = prepare_command(shell_command, {}, command);
        ASSERT_TRUE(prepared.has_value()) << command << ": " << prepared.error();
        EXPECT_EQ(prepared->program, program);
        EXPECT_EQ(prepared->arguments, arguments);
        EXPECT_TRUE(prepared->environment.empty());
    }
}

TEST(ShellCommand, AddsTheDaemonsEnvironmentVariables) {
    // The daemon's variables end up in the prepared environment exactly as given.
    const std::map<std::string, std::string> env_vars = {{"TOKEN", "secret"}, {"LANG", "C"}};
    auto prepared = prepare_command(std::nullopt, env_vars, "env");
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->environment, env_vars);
}

TEST(ShellCommand, RefusesListsThatCannotGiveACommand) {
    struct Case {
        Template shell_command;
        const char* message_part;
    };
    // Elements are counted from 1: the third names another variable, the second opens a block it
    // never closes, and the first is a bare tag opening.
    for (const auto& [shell_command, message_part] : {
             Case{Template(std::vector<std::string>{}), "the list is empty"},
             Case{Template({"sh", "-c", "{{ command }}"}), "element 3 (\"{{ command }}\")"},
             Case{Template({"sh", "{{#if vemto_command_string}}"}), "element 2"},
             Case{Template({"{{", "-c"}), "element 1"},
         }) {
        auto checked = check_shell_command(shell_command);
        ASSERT_FALSE(checked.has_value()) << message_part;
        EXPECT_NE(checked.error().find("\"shell_command\""), std::string::npos) << checked.error();
        EXPECT_NE(checked.error().find(message_part), std::string::npos) << checked.error();
        EXPECT_FALSE(prepare_command(shell_command, {}, "true").has_value());
    }
    // No template at all is accepted and later falls back to sh -c.
    EXPECT_TRUE(check_shell_command(std::nullopt).has_value());
    EXPECT_TRUE(check_shell_command(Template({"sh", "-c", "{{vemto_command_string}}"})));
}

TEST(ShellCommand, RenderFailureNamesTheElementAndParameters) {
    auto prepared = prepare_command(Template({"sh", "{{ missing }}"}), {}, "echo hi");
    ASSERT_FALSE(prepared.has_value());
    // The message quotes the failing element and the parameters, which hold only the command
    // string.
    EXPECT_EQ(prepared.error(),
              "Failed to render shell command for template: {{ missing }} and parameters: "
              "{\"vemto_command_string\": \"echo hi\"}");
}

}  // namespace
}  // namespace vemto::daemon::scheduler
