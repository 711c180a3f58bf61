/*
 * Checks `make_execution_context`. It should copy the shell command, environment variables, pause
 * flags, directory and pid path from a configuration, and give a save callback that writes
 * state.json into that directory. A shell command that is empty or uses another variable than the
 * command string must be refused, with the setting's name in the error.
 */
#include "scheduler/execution_context.hpp"

#include <gtest/gtest.h>

#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vemto::daemon::scheduler {
namespace {

TEST(ExecutionContext, TakesTheDaemonSettingsAndSavesToTheStateFile) {
    vemto_test::TempDir directory;
    vemto_lib::settings::Configuration configuration;
    configuration.shared.vemto_directory = directory.path();
    configuration.shared.pid_path = directory.path() / "daemon.pid";
    configuration.daemon.env_vars = {{"A", "1"}};
    configuration.daemon.pause_all_on_failure = true;
    configuration.daemon.shell_command =
        std::vector<std::string>{"bash", "-c", "{{vemto_command_string}}"};
    auto context = make_execution_context(configuration);
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(context->shell_command, configuration.daemon.shell_command);
    EXPECT_EQ(context->env_vars, (std::map<std::string, std::string>{{"A", "1"}}));
    EXPECT_TRUE(context->pause_all_on_failure);
    // pause_group_on_failure was not set and comes out false.
    EXPECT_FALSE(context->pause_group_on_failure);
    EXPECT_EQ(context->vemto_directory, directory.path());
    EXPECT_EQ(context->pid_file, directory.path() / "daemon.pid");
    // The save is called with a fresh state; its success and the file's presence show it writes to
    // the configured directory.
    ASSERT_TRUE(context->save_state(state::new_state()).has_value());
    EXPECT_TRUE(std::filesystem::exists(directory.path() / "state.json"));
}

TEST(ExecutionContext, RefusesAShellCommandThatCannotRunTasks) {
    for (const auto& shell_command :
         {std::vector<std::string>{}, std::vector<std::string>{"sh", "-c", "{{ cmd }}"}}) {
        vemto_lib::settings::Configuration configuration;
        configuration.daemon.shell_command = shell_command;
        auto context = make_execution_context(configuration);
        ASSERT_FALSE(context.has_value());
        EXPECT_NE(context.error().find("\"shell_command\""), std::string::npos) << context.error();
    }
}

}  // namespace
}  // namespace vemto::daemon::scheduler
