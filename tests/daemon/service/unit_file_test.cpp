/*
 * Checks how the service layer writes a unit file for the service manager. quote_unit_argument
 * escapes each single argument, and unit_file_text builds the whole unit from a program path and
 * LaunchOptions, refusing any unit the manager could not read back. service_status turns the
 * manager's active state into a ServiceStatus. One test writes real units into a temporary
 * directory and has systemd-analyze verify each one, and it skips when that tool is missing.
 */
#include "service/unit_file.hpp"

#include <gtest/gtest.h>

#include "service/management.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vemto::daemon::service {
namespace {

// Plain words stay bare, while empty, blank, quoted, backslashed and control-character arguments
// are double-quoted with C-style escapes, so "bell\a" is written as "bell\x07". A percent sign is
// doubled to stop specifier expansion, and a dollar sign is doubled to stop variable expansion. A
// lone semicolon gets a backslash, while a semicolon inside a word is left as it is.
TEST(UnitFile, ArgumentsAreQuotedAsTheServiceManagerReadsThemBack) {
    const struct {
        const char* argument;
        const char* written;
    } cases[] = {
        {"/usr/bin/vemtod", "/usr/bin/vemtod"},
        {"", "\"\""},
        {"my config.yml", "\"my config.yml\""},
        {"100%", "100%%"},
        {"$HOME", "$$HOME"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"it's", "\"it's\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"two\nlines\tand tab", "\"two\\nlines\\tand tab\""},
        {"bell\a", "\"bell\\x07\""},
        {";", "\\;"},
        {"a;b", "a;b"},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(quote_unit_argument(test_case.argument), test_case.written)
            << test_case.argument;
    }
}

TEST(UnitFile, TheServiceRunsWithTheInstallOptionsThenServiceRun) {
    // The program path holds a space and a dollar sign, and the config path holds a dollar sign,
    // so the two can be seen to be written differently.
    const auto text = unit_file_text("/opt/vemto $bin/vemtod", {"/etc/vemto/$vemto.yml", "night"});
    ASSERT_TRUE(text) << text.error().multi_line();
    // The manager expands no variables in the program's path, only in its arguments.
    EXPECT_NE(text->find("\nExecStart=\"/opt/vemto $bin/vemtod\" --config /etc/vemto/$$vemto.yml "
                         "--profile night service run\n"),
              std::string::npos)
        << *text;
    // An absent config path adds no --config pair, so only the profile pair is passed on.
    EXPECT_EQ(daemon_options({std::nullopt, "night"}),
              (std::vector<std::string>{"--profile", "night"}));
}

// Every unit written is one the service manager loads as it is; what it could not load is
// refused instead. Each name serves as a folder of the program and as the configuration path
// and profile.
TEST(UnitFile, TheManagerLoadsEveryUnitWrittenAndWhatItCouldNotLoadIsRefused) {
    // program_refused marks names that unit_file_text rejects inside the program path.
    // options_refused marks names it rejects inside the arguments, which here is only the name
    // that is not valid UTF-8.
    const struct {
        std::string name;
        bool program_refused;
        bool options_refused;
    } cases[] = {
        {"with blanks", false, false},       {"50% done", false, false},
        {"$HOME and ${HOME}", false, false}, {"semi;colon", false, false},
        {"quote\"d", true, false},           {"it's", true, false},
        {"back\\slash", true, false},        {"two\nlines", true, false},
        {"tab\there", true, false},          {"not utf-8 \xff", true, true},
    };
    vemto_test::TempDir directory;
    std::filesystem::create_directories(directory / "plain");
    // A tiny shell script, made executable for its owner, gives each unit a runnable program to
    // point at.
    vemto_test::write_file(directory / "plain" / "vemtod", "#!/bin/sh\n");
    std::filesystem::permissions(directory / "plain" / "vemtod", std::filesystem::perms::owner_all);
    const auto unit = directory / "vemtod.service";

    for (const auto& test_case : cases) {
        const auto folder = directory / test_case.name;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(directory / "plain" / "vemtod", folder / "vemtod");
        // Each name yields two units. One puts the name in the program's folder and has no
        // options. The other runs the plain program and puts the name in the config path and the
        // profile.
        const struct {
            std::filesystem::path program;
            LaunchOptions options;
            bool refused;
        } units[] = {
            {folder / "vemtod", {}, test_case.program_refused},
            {directory / "plain" / "vemtod",
             {folder / "vemto.yml", test_case.name},
             test_case.options_refused},
        };
        for (const auto& [program, options, refused] : units) {
            const auto text = unit_file_text(program, options);
            ASSERT_EQ(!text, refused) << program << " " << test_case.name;
            if (refused) {
                continue;
            }
            // Every accepted unit overwrites the same vemtod.service, so each verdict covers only
            // the unit just written.
            vemto_test::write_file(unit, *text);
            const auto verdict = vemto::test::verify_unit_file(unit);
            if (!verdict) {
                // A missing verifier yields no verdict, and the rest of the test is skipped rather
                // than failed.
                GTEST_SKIP() << "systemd-analyze is not installed";
            }
            EXPECT_EQ(verdict->exit_code, 0) << *text << verdict->output;
            // Any output that names the unit file counts as a complaint, even when the exit code
            // is 0.
            EXPECT_EQ(verdict->output.find("vemtod.service"), std::string::npos)
                << *text << verdict->output;
        }
    }
}

// A refusal message names the rule that was broken and repeats the offending value in quotes, with
// its quote escaped and an invalid byte shown as \xFF.
TEST(UnitFile, ARefusalNamesWhatTheManagerCannotTake) {
    const auto quoted = unit_file_text("/opt/q\"d/vemtod", {});
    ASSERT_FALSE(quoted);
    EXPECT_EQ(quoted.error().message(),
              "The service manager cannot run a program whose path holds quotes, backslashes or "
              "control characters: \"/opt/q\\\"d/vemtod\"");
    const auto bytes = unit_file_text("/usr/bin/vemtod", {"/etc/\xff.yml", std::nullopt});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(),
              "The service manager reads unit files as UTF-8 only, and the argument "
              "\"/etc/\\xFF.yml\" is not valid UTF-8");
}

// The six known active states fold into four statuses: inactive and failed both read as stopped,
// and reloading reads as running. Any other string, such as maintenance, returns an error.
TEST(ServiceStatus, ActiveStatesMapToTheFourStatesAndAnyOtherIsAnError) {
    const struct {
        const char* active_state;
        ServiceStatus status;
    } cases[] = {
        {"inactive", ServiceStatus::stopped},     {"failed", ServiceStatus::stopped},
        {"activating", ServiceStatus::start_pending},
        {"deactivating", ServiceStatus::stop_pending},
        {"active", ServiceStatus::running},       {"reloading", ServiceStatus::running},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(service_status(test_case.active_state), test_case.status)
            << test_case.active_state;
    }
    const auto unknown = service_status("maintenance");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "invalid service status value");
}

}  // namespace
}  // namespace vemto::daemon::service
