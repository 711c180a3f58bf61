/*
 * Checks parse_command_line, which reads argv-style words and returns either parsed CliArguments
 * or a CliExit carrying an exit code. Help and version text go to the out stream, and usage errors
 * go to the error stream. Tests call it through parse, which prepends a program path and captures
 * both streams, so each case checks the result and both texts together.
 */
#include "startup/cli.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vemto::daemon::startup {
namespace {

// Holds everything one parse yields: either arguments or an exit request, plus what was written to
// each stream.
struct Outcome {
    std::variant<CliArguments, CliExit> result;
    std::string out;
    std::string error;
};

Outcome parse(std::vector<const char*> words) {
    // As in argv, the first word is taken as the program's own path and is not parsed as an
    // option.
    words.insert(words.begin(), "/usr/local/bin/vemtod");
    std::ostringstream out;
    std::ostringstream error;
    auto result = parse_command_line(words, out, error);
    return {std::move(result), out.str(), error.str()};
}

// Builds the expected CliArguments in field order; fields left out keep the values a bare command
// line yields.
CliArguments arguments(std::uint8_t verbose, bool daemonize = false,
                       std::optional<std::filesystem::path> config = std::nullopt,
                       std::optional<std::string> profile = std::nullopt,
                       std::optional<ServiceAction> service = std::nullopt) {
    return CliArguments{verbose, daemonize, std::move(config), std::move(profile), service};
}

TEST(ParseCommandLine, ReadsEveryOptionAndServiceAction) {
    // Verbose flags add up across short, repeated and long forms, so --verbose followed by -vv
    // gives 3. An empty profile and the --config=value form are both accepted.
    const struct {
        std::vector<const char*> words;
        CliArguments expected;
    } cases[] = {
        {{}, arguments(0)},
        {{"-vvvv"}, arguments(4)},
        {{"-v", "-v"}, arguments(2)},
        {{"--verbose", "-vv"}, arguments(3)},
        {{"-d"}, arguments(0, true)},
        {{"-c", "/tmp/odd name.yml", "--profile", "work"},
         arguments(0, false, "/tmp/odd name.yml", "work")},
        {{"--config=relative.yml", "-p", ""}, arguments(0, false, "relative.yml", "")},
        {{"service", "run"}, arguments(0, false, {}, {}, ServiceAction::Run)},
        {{"service", "install"}, arguments(0, false, {}, {}, ServiceAction::Install)},
        {{"service", "uninstall"}, arguments(0, false, {}, {}, ServiceAction::Uninstall)},
        {{"service", "start"}, arguments(0, false, {}, {}, ServiceAction::Start)},
        {{"-d", "service", "stop"}, arguments(0, true, {}, {}, ServiceAction::Stop)},
    };
    for (const auto& test_case : cases) {
        Outcome outcome = parse(test_case.words);
        const auto* parsed = std::get_if<CliArguments>(&outcome.result);
        ASSERT_NE(parsed, nullptr) << outcome.error;
        EXPECT_EQ(*parsed, test_case.expected) << outcome.error;
        // A successful parse writes nothing to either stream.
        EXPECT_EQ(outcome.out + outcome.error, "");
    }
}

// Help and version answers exit with 0 and write only to out, while usage errors exit with 2 and
// write only to error. A bare service with no action counts as an error, and its message carries
// the service help text.
TEST(ParseCommandLine, AnswersHelpVersionAndUsageErrorsWithTheirExitCodes) {
    const struct {
        std::vector<const char*> words;
        int exit_code;
        const char* expected_out;
        const char* expected_error;
    } cases[] = {
        {{"-V"}, 0, "vemtod 4.0.5\n", nullptr},
        {{"--version"}, 0, "vemtod 4.0.5\n", nullptr},
        {{"-h"}, 0, "If this flag is set, the daemon will start and fork", nullptr},
        {{"--help"}, 0, "Beware: Closing the terminal won't kill the daemon", nullptr},
        {{"help"}, 0, "Start the Vemto daemon", nullptr},
        {{"help", "service"}, 0, "Manage the Windows Service", nullptr},
        {{"service", "--help"}, 0, "first uninstall the service, move the binary", nullptr},
        {{"service"}, 2, nullptr, "Install as a Windows service"},
        {{"--unknown"}, 2, nullptr, "Usage: vemtod [OPTIONS]"},
        {{"-c"}, 2, nullptr, "error: "},
        {{"frobnicate"}, 2, nullptr, "error: "},
        {{"service", "pause"}, 2, nullptr, "error: unrecognized subcommand 'pause'"},
        {{"-p", "\xff\xfe"}, 2, nullptr, "error: "},
        {{"help", "nothing"}, 2, nullptr, "unrecognized subcommand 'nothing'"},
    };
    for (const auto& test_case : cases) {
        Outcome outcome = parse(test_case.words);
        const auto* exit = std::get_if<CliExit>(&outcome.result);
        ASSERT_NE(exit, nullptr) << test_case.words.front();
        EXPECT_EQ(exit->code, test_case.exit_code) << test_case.words.front();
        // A null expected_out selects the error-stream checks; every case fills in exactly one of
        // the two texts.
        if (test_case.expected_out != nullptr) {
            EXPECT_NE(outcome.out.find(test_case.expected_out), std::string::npos) << outcome.out;
            EXPECT_EQ(outcome.error, "");
        } else {
            EXPECT_NE(outcome.error.find(test_case.expected_error), std::string::npos)
                << outcome.error;
            EXPECT_EQ(outcome.out, "");
        }
    }
}

// The short help from -h keeps the usage line and the option list but leaves out the long
// descriptions that --help adds.
TEST(ParseCommandLine, ShortHelpLeavesOutTheLongTexts) {
    Outcome outcome = parse({"-h"});
    EXPECT_EQ(outcome.out.find("Beware"), std::string::npos);
    EXPECT_NE(outcome.out.find("-v,--verbose"), std::string::npos);
    EXPECT_NE(outcome.out.find("Usage: vemtod"), std::string::npos);
}

}  // namespace
}  // namespace vemto::daemon::startup
