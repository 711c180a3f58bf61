/*
 * Runs the daemon binary as a child process and checks what it prints and how it exits: help,
 * version and usage errors, which log lines the verbose count and SPDLOG_LEVEL directives let
 * through, the origin line added at four verbose flags, and an invalid filter. Two helpers parse
 * that origin line and read the named source lines from the checkout to confirm they hold the
 * logging call.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "e2e/running_daemon.hpp"

namespace vemto::e2e {
namespace {

// Looks for an ANSI control sequence introducer, escape then a bracket, which the tests take as
// proof of coloured output.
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
    // None of these runs leads the daemon to create its directory under the home.
    EXPECT_FALSE(std::filesystem::exists(home.vemto_directory()));
}

// The first start logs at INFO under two targets: the certificate generation and the missing
// state file.
constexpr const char* certificate_line =
    "vemto::daemon::network::certificate: Generate daemon cert.";
constexpr const char* state_line = "Couldn't find state from previous session";

// Without -v neither INFO line shows. NO_COLOR turns colour off only when set to a non-empty
// value. A directive alone can raise the network target to info, showing the certificate line but
// not the state line, and a warn directive on the certificate target hides only that line under
// -v.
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
        // Killing the started daemon ends its output so all of standard error can be read.
        daemon.process.kill_now();
        const std::string log = daemon.process.standard_error();
        EXPECT_EQ(log.find(certificate_line) != std::string::npos, test_case.certificate_shown)
            << log;
        EXPECT_EQ(log.find(state_line) != std::string::npos, test_case.state_shown) << log;
        EXPECT_EQ(has_escape_sequences(log), test_case.coloured) << log;
        // Positions 0, 2, 5 and 8 fit a time such as 09:41:07 followed by a space.
        if (!log.empty()) {
            // Every line starts with the local time of day.
            EXPECT_TRUE(std::isdigit(log[0]) && log[2] == ':' && log[5] == ':' && log[8] == ' ')
                << log;
        }
    }
}

// Where an event of the detailed format was logged, from the line after its own:
// "    at <file>:<line> on <thread>".
struct Origin {
    std::string file;
    std::size_t line = 0;
    std::string thread;
};

// Finds the first line holding the event and matches the whole next line against the origin form;
// a missing event makes start npos as well. When no newline follows, the length given to substr
// wraps to a huge value and substr stops at the end of the log.
std::optional<Origin> origin_of(const std::string& log, std::string_view event) {
    const auto at = log.find(event);
    const auto start = at == std::string::npos ? at : log.find('\n', at);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const std::string line = log.substr(start + 1, log.find('\n', start + 1) - start - 1);
    static const std::regex form(R"(    at (\S+):(\d+) on (\S+))");
    std::smatch match;
    if (!std::regex_match(line, match, form)) {
        return std::nullopt;
    }
    return Origin{match[1], std::stoul(match[2]), match[3]};
}

// The named line of the checkout's source and the one after it: a call may span both.
std::string source_at(const Origin& origin) {
    // Lines count from 1 and ++number runs only after a line was read, so the loop stops past
    // origin.line + 1 and keeps that line and the one before, for example 10 and 11; an unreadable
    // file yields empty text.
    std::ifstream file(std::filesystem::path(VEMTO_SOURCE_DIR) / origin.file);
    std::string lines;
    std::size_t number = 0;
    for (std::string line; std::getline(file, line) && ++number <= origin.line + 1;) {
        if (number >= origin.line) {
            lines += line + '\n';
        }
    }
    return lines;
}

TEST(Logging, FourVerboseFlagsAddWhereAndOnWhichThreadEachEventWasLoggedInColour) {
    RunningDaemon daemon({"-vvvv"}, {{"NO_COLOR", "1"}});
    // Requests are served on the runtime's workers.
    ASSERT_TRUE(daemon.connect()->request(status_request()));
    daemon.process.kill_now();
    const std::string log = daemon.process.standard_error();
    // Escape sequences are expected even though NO_COLOR is set, so this verbose level colours the
    // log regardless.
    EXPECT_TRUE(has_escape_sequences(log));
    const struct {
        const char* event;
        const char* call;
        const char* thread;
    } cases[] = {
        {certificate_line, "Generate {}.", "main"},
        {"vemto_lib::network::protocol: Received message: ", "Received message: {}",
         "runtime-worker"},
    };
    // Each event's origin must point at source holding the call's format string and name the
    // thread that logged it.
    for (const auto& test_case : cases) {
        const auto origin = origin_of(log, test_case.event);
        ASSERT_TRUE(origin) << test_case.event << "\n" << log;
        EXPECT_NE(source_at(*origin).find(test_case.call), std::string::npos)
            << origin->file << ":" << origin->line;
        EXPECT_EQ(origin->thread, test_case.thread) << test_case.event;
    }
}

TEST(Logging, AnInvalidFilterStopsTheDaemonBeforeItTouchesAnything) {
    DaemonHome home;
    DaemonProcess process(home, DaemonProcess::config_arguments(home),
                          {{"SPDLOG_LEVEL", "vemto=loudest"}});
    EXPECT_EQ(process.wait_exit(), 1);
    EXPECT_TRUE(process.standard_error().starts_with("Error: SPDLOG_LEVEL env variable is invalid"))
        << process.standard_error();
    // The filter is rejected before anything is written, so the directory never appears.
    EXPECT_FALSE(std::filesystem::exists(home.vemto_directory()));
}

}  // namespace
}  // namespace vemto::e2e
