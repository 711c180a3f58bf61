/*
 * Checks how log levels are chosen. level_for_verbosity maps the -v count to a spdlog level.
 * LogFilter holds a default level plus per-target levels added from comma-separated directives.
 * level_for picks the level of the longest matching target, enabled compares a level against it,
 * and most_detailed reports the finest level any entry allows.
 */
#include "startup/tracing.hpp"

#include <gtest/gtest.h>

namespace vemto::daemon::startup {
namespace {

using spdlog::level::level_enum;
namespace level = spdlog::level;

TEST(LevelForVerbosity, FollowsTheVerboseCount) {
    // Each -v makes the level one step more detailed, from warn with none to trace at three, and
    // it stays at trace beyond that.
    const std::pair<std::uint8_t, level_enum> cases[] = {{0, level::warn},  {1, level::info},
                                                         {2, level::debug}, {3, level::trace},
                                                         {4, level::trace}, {255, level::trace}};
    for (const auto& [verbose, expected] : cases) {
        EXPECT_EQ(level_for_verbosity(verbose), expected) << int(verbose);
    }
}

TEST(LogFilter, TargetDirectivesCoverTheirModulesAndTheLongestWins) {
    LogFilter filter(level::warn);
    // Empty entries between commas are skipped, and level names are read regardless of case, so
    // ERROR gives err.
    ASSERT_TRUE(filter.add_directives(
        "vemto::daemon=debug, vemto::daemon::network::socket=trace,,vemto_lib=ERROR"));
    // A target covers itself and names below it after a :: only. So socketry falls back to
    // vemto::daemon, and daemonic falls back to the default.
    const std::pair<const char*, level_enum> cases[] = {
        {"vemto::daemon", level::debug},
        {"vemto::daemon::pid", level::debug},
        {"vemto::daemon::network::socket", level::trace},
        {"vemto::daemon::network::socketry", level::debug},
        {"vemto::daemonic", level::warn},
        {"vemto", level::warn},
        {"vemto_lib::network::protocol", level::err},
    };
    for (const auto& [target, expected] : cases) {
        EXPECT_EQ(filter.level_for(target), expected) << target;
    }
    EXPECT_EQ(filter.most_detailed(), level::trace);
    EXPECT_TRUE(filter.enabled("vemto::daemon::pid", level::info));
    EXPECT_FALSE(filter.enabled("vemto::daemon::pid", level::trace));
}

TEST(LogFilter, ABareLevelReplacesTheDefaultAndALaterTargetDirectiveReplacesAnEarlierOne) {
    LogFilter filter(level::warn);
    // A bare level sets the default, and a later directive for the same target replaces the
    // earlier one. With vemto set to off, even critical is disabled and info is the most detailed
    // level left.
    ASSERT_TRUE(filter.add_directives("info,vemto=trace"));
    ASSERT_TRUE(filter.add_directives("vemto=off"));
    EXPECT_EQ(filter.level_for("other"), level::info);
    EXPECT_FALSE(filter.enabled("vemto::daemon", level::critical));
    EXPECT_EQ(filter.most_detailed(), level::info);
}

TEST(LogFilter, RefusesInvalidDirectivesAndStaysUnchanged) {
    // Unknown levels, empty or blank targets and a second = are all refused. A valid entry before
    // a bad one is not applied either, so the default stays warn.
    for (const char* directives : {"verbose", "vemto=loud", "=info", "a b=info", "info,x=y=z"}) {
        LogFilter filter(level::warn);
        auto added = filter.add_directives(directives);
        ASSERT_FALSE(added.has_value()) << directives;
        EXPECT_FALSE(added.error().empty());
        EXPECT_EQ(filter.level_for("x"), level::warn) << directives;
    }
}

}  // namespace
}  // namespace vemto::daemon::startup
