/*
 * Checks write_configuration against parse_configuration_document. The default Configuration must
 * write exactly default_file and read back equal. A configuration with every field changed must
 * round-trip unchanged. A path that is not valid UTF-8 must make writing fail with a fixed
 * message. read_back records a non-fatal failure and gives defaults when written text does not
 * parse.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "vemto_lib/settings/configuration.hpp"

namespace vemto_lib::settings {
namespace {

// The exact output for defaults. Keys come in the order client, daemon, shared, profiles, and
// absent optionals are written as null. The port is quoted so it reads back as text, and the
// two-line datetime format is a literal block whose |- drops the final line break.
constexpr std::string_view default_file =
    "client:\n"
    "  restart_in_place: false\n"
    "  read_local_logs: true\n"
    "  show_confirmation_questions: false\n"
    "  edit_mode: toml\n"
    "  show_expanded_aliases: false\n"
    "  dark_mode: false\n"
    "  max_status_lines: null\n"
    "  status_time_format: \"%H:%M:%S\"\n"
    "  status_datetime_format: |-\n"
    "    %Y-%m-%d\n"
    "    %H:%M:%S\n"
    "daemon:\n"
    "  pause_group_on_failure: false\n"
    "  pause_all_on_failure: false\n"
    "  compress_state_file: false\n"
    "  callback: null\n"
    "  env_vars: {}\n"
    "  callback_log_lines: 10\n"
    "  shell_command: null\n"
    "shared:\n"
    "  vemto_directory: null\n"
    "  runtime_directory: null\n"
    "  alias_file: null\n"
    "  host: 127.0.0.1\n"
    "  port: \"6924\"\n"
    "  pid_path: null\n"
    "  daemon_cert: null\n"
    "  daemon_key: null\n"
    "  shared_secret_path: null\n"
    "profiles: {}\n";

Configuration read_back(const std::string& text) {
    std::istringstream input(text);
    auto configuration = parse_configuration_document(input);
    EXPECT_TRUE(configuration.has_value()) << configuration.error().message << "\n" << text;
    // value_or lets the caller's comparison run and fail with the text shown, instead of throwing
    // on a parse error.
    return configuration.value_or(Configuration{});
}

TEST(WriteConfiguration, DefaultFileHasEveryKeyInOrder) {
    auto text = write_configuration(Configuration{});
    ASSERT_TRUE(text.has_value()) << text.error().message;
    EXPECT_EQ(*text, default_file);
    EXPECT_EQ(read_back(*text), Configuration{});
}

// Every field away from its default, with texts that only read back when quoted or blocked.
Configuration everything_set() {
    Configuration c;
    c.client = ClientSection{
        .restart_in_place = true,
        .read_local_logs = false,
        .show_confirmation_questions = true,
        .edit_mode = EditMode::Files,
        .show_expanded_aliases = true,
        .dark_mode = true,
        .max_status_lines = 40,
        .status_time_format = "",
        .status_datetime_format = "%d\n\n%H\n",
    };
    // The callback holds quotes and a line break, so it needs escaping or a block form.
    // callback_log_lines 0 differs from the default 10, and the last shell_command item is empty.
    c.daemon = DaemonSection{
        .pause_group_on_failure = true,
        .pause_all_on_failure = true,
        .compress_state_file = true,
        .callback = "notify-send \"{{ id }}: {{ result }}\"\n{{#if output}}{{ output }}{{/if}}",
        .env_vars = {{"COUNT", "10"},
                     {"FLAG", "yes"},
                     {"EMPTY", ""},
                     {"Path", "~"},
                     {"multi", "a\nb"},
                     {"colon: key", "# not a comment"}},
        .callback_log_lines = 0,
        .shell_command = std::vector<std::string>{"bash", "-c", "{{ vemto_command_string }}", ""},
    };
    // alias_file "null" must be quoted or it would read back as absent. Likewise "- cert" and
    // "key: value" would read as a sequence and a mapping, and "%secret" and "~/vemto data" also
    // need care to stay plain texts.
    c.shared = SharedSection{
        .vemto_directory = "~/vemto data",
        .runtime_directory = "/run/user/1000",
        .alias_file = "null",
        .host = "::1",
        .port = "0",
        .pid_path = "",
        .daemon_cert = "- cert",
        .daemon_key = "key: value",
        .shared_secret_path = "%secret",
    };
    Profile work;
    // An empty shell_command list inside a profile is distinct from null, and the test checks that
    // it is written as [].
    work.daemon.shell_command.emplace();
    work.shared.port = "7000";
    c.profiles["work"] = work;
    // Profile names yes and the empty string would read back as a flag word and an empty key
    // unless quoted.
    c.profiles["yes"] = Profile{};
    c.profiles[""] = Profile{};
    return c;
}

TEST(WriteConfiguration, EveryFieldReadsBackEqual) {
    Configuration original = everything_set();
    auto text = write_configuration(original);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    EXPECT_EQ(read_back(*text), original) << *text;
    // max_status_lines must be a plain number, and the profile's empty list must sit at the
    // six-space depth of profiles, name and daemon.
    EXPECT_NE(text->find("\n  max_status_lines: 40\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\n      shell_command: []\n"), std::string::npos) << *text;
}

TEST(WriteConfiguration, PathThatIsNotUtf8CannotBeWritten) {
    Configuration c;
    // The byte 0xFF never occurs in UTF-8, so writing must stop with this exact message instead of
    // emitting the bytes.
    c.shared.pid_path = std::filesystem::path{"/tmp/\xff.pid"};
    auto text = write_configuration(c);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, "a text is not valid UTF-8");
}

}  // namespace
}  // namespace vemto_lib::settings
