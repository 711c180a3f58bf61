#include "startup/background.hpp"

#include <gtest/gtest.h>

namespace vemto::daemon::startup {
namespace {

TEST(BackgroundArguments, PassOnConfigurationProfileAndVerbosityButNeverDaemonizeOrService) {
    const struct {
        CliArguments arguments;
        std::vector<std::string> expected;
    } cases[] = {
        {{.verbose = 2, .daemonize = true, .config = "/etc/vemto.yml"},
         {"--config", "/etc/vemto.yml", "-vv"}},
        {{.daemonize = true}, {}},
        {{.verbose = 1, .daemonize = true, .config = "a b.yml", .profile = "work",
          .service = ServiceAction::Run},
         {"--config", "a b.yml", "--profile", "work", "-v"}},
        {{.config = std::filesystem::path("bad\xff.yml")}, {"--config", "bad\xEF\xBF\xBD.yml"}},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(background_arguments(test_case.arguments), test_case.expected);
    }
}

}  // namespace
}  // namespace vemto::daemon::startup
