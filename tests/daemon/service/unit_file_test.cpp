#include "service/unit_file.hpp"

#include <gtest/gtest.h>

#include "service/management.hpp"

namespace vemto::daemon::service {
namespace {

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
        {";", "\\;"},
        {"a;b", "a;b"},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(quote_unit_argument(test_case.argument), test_case.written)
            << test_case.argument;
    }
}

TEST(UnitFile, TheServiceRunsWithTheInstallOptionsThenServiceRun) {
    const std::string text =
        unit_file_text("/opt/vemto bin/vemtod", {"/etc/vemto/vemto.yml", "night"});
    EXPECT_NE(text.find("\nExecStart=\"/opt/vemto bin/vemtod\" --config /etc/vemto/vemto.yml "
                        "--profile night service run\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(daemon_options({std::nullopt, "night"}),
              (std::vector<std::string>{"--profile", "night"}));
}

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
