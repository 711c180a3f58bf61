/*
 * Checks which words background_arguments passes on to the background process. Config comes first
 * and profile second, followed by verbosity as a single flag with one v per count. The daemonize
 * flag and any service action are dropped.
 */
#include "startup/background.hpp"

#include <gtest/gtest.h>

namespace vemto::daemon::startup {
namespace {

TEST(BackgroundArguments, PassOnConfigurationProfileAndVerbosityButNeverDaemonizeOrService) {
    // Every case sets daemonize to true, so its absence from each expected list shows that it is
    // dropped.
    const auto daemonize = [](std::uint8_t verbose, std::optional<std::filesystem::path> config,
                              std::optional<std::string> profile,
                              std::optional<ServiceAction> service = std::nullopt) {
        CliArguments arguments;
        arguments.verbose = verbose;
        arguments.daemonize = true;
        arguments.config = std::move(config);
        arguments.profile = std::move(profile);
        arguments.service = service;
        return arguments;
    };
    // The last config path is not valid UTF-8, and its bad byte is replaced in the output rather
    // than refused.
    const struct {
        CliArguments arguments;
        std::vector<std::string> expected;
    } cases[] = {
        {daemonize(2, "/etc/vemto.yml", {}), {"--config", "/etc/vemto.yml", "-vv"}},
        {daemonize(0, {}, {}), {}},
        {daemonize(1, "a b.yml", "work", ServiceAction::Run),
         {"--config", "a b.yml", "--profile", "work", "-v"}},
        {daemonize(0, std::filesystem::path("bad\xff.yml"), {}),
         {"--config", "bad\xEF\xBF\xBD.yml"}},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(background_arguments(test_case.arguments), test_case.expected);
    }
}

}  // namespace
}  // namespace vemto::daemon::startup
