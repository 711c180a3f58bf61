#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "e2e/running_daemon.hpp"

namespace vemto::e2e {
namespace {

bool has_escape_sequences(const std::string& text) {
    return text.find("\x1b[") != std::string::npos;
}

TEST(CommandLine, HelpVersionAndUsageErrorsEndWithTheirCodes) {
    DaemonHome home;
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        const char* on_stdout;
        const char* on_stderr;
    } cases[] = {
        {{"--version"}, 0, "vemtod 4.0.5", ""},
        {{"--help"}, 0, "Start the Vemto daemon", ""},
        {{"--bogus"}, 2, "", "Usage: vemtod"},
        {{"service"}, 2, "", "Manage the Windows Service"},
        {{"-d", "service", "stop"}, 0, "", "daemonize flag cannot be used with service subcommand"},
    };
    for (const auto& test_case : cases) {
        DaemonProcess process(home, test_case.arguments);
        EXPECT_EQ(process.wait_exit(), test_case.exit_code) << test_case.arguments.front();
        EXPECT_NE(process.standard_output().find(test_case.on_stdout), std::string::npos)
            << process.standard_output();
        EXPECT_NE(process.standard_error().find(test_case.on_stderr), std::string::npos)
            << process.standard_error();
    }
    EXPECT_FALSE(std::filesystem::exists(home.vemto_directory()));
}

// The first start logs at INFO under two targets: the certificate generation and the missing
// state file.
constexpr const char* certificate_line =
    "vemto::daemon::network::certificate: Generate daemon cert.";
constexpr const char* state_line = "Couldn't find state from previous session";

TEST(Logging, TheVerboseCountAndFilterDirectivesChooseTheLines) {
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        bool certificate_shown;
        bool state_shown;
        bool coloured;
    } cases[] = {
        {{}, {}, false, false, false},
        {{"-v"}, {}, true, true, true},
        {{"-v"}, {{"NO_COLOR", "1"}}, true, true, false},
        {{"-v"}, {{"NO_COLOR", ""}}, true, true, true},
        {{},
         {{"SPDLOG_LEVEL", "vemto::daemon::network=info"}, {"NO_COLOR", "1"}},
         true,
         false,
         false},
        {{"-v"}, {{"SPDLOG_LEVEL", "vemto::daemon::network::certificate=warn"}}, false, true, true},
    };
    for (const auto& test_case : cases) {
        RunningDaemon daemon(test_case.arguments, test_case.environment);
        daemon.process.kill_now();
        const std::string log = daemon.process.standard_error();
        EXPECT_EQ(log.find(certificate_line) != std::string::npos, test_case.certificate_shown)
            << log;
        EXPECT_EQ(log.find(state_line) != std::string::npos, test_case.state_shown) << log;
        EXPECT_EQ(has_escape_sequences(log), test_case.coloured) << log;
        if (!log.empty()) {
            // Every line starts with the local time of day.
            EXPECT_TRUE(std::isdigit(log[0]) && log[2] == ':' && log[5] == ':' && log[8] == ' ')
                << log;
        }
    }
}

TEST(Logging, FourVerboseFlagsAddTheSourceAndThreadLinesInColour) {
    RunningDaemon daemon({"-vvvv"}, {{"NO_COLOR", "1"}});
    daemon.process.kill_now();
    const std::string log = daemon.process.standard_error();
    EXPECT_NE(log.find("\n    on thread "), std::string::npos) << log;
    EXPECT_TRUE(has_escape_sequences(log));
}

TEST(Logging, AnInvalidFilterStopsTheDaemonBeforeItTouchesAnything) {
    DaemonHome home;
    DaemonProcess process(home, DaemonProcess::config_arguments(home),
                          {{"SPDLOG_LEVEL", "vemto=loudest"}});
    EXPECT_EQ(process.wait_exit(), 1);
    EXPECT_TRUE(process.standard_error().starts_with("Error: SPDLOG_LEVEL env variable is invalid"))
        << process.standard_error();
    EXPECT_FALSE(std::filesystem::exists(home.vemto_directory()));
}

}  // namespace
}  // namespace vemto::e2e
