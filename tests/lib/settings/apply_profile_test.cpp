/*
 * Tests apply_profile, which replaces the shared, client and daemon sections of a Configuration
 * with those of a named profile and removes that profile from the profiles map. with_profiles sets
 * fields in every top-level section away from their defaults, so any section left unreplaced or
 * merged would show in the comparisons.
 */
#include <gtest/gtest.h>

#include "vemto_lib/settings/configuration.hpp"

namespace vemto_lib::settings {
namespace {

Configuration with_profiles() {
    Configuration c;
    c.shared.port = "7000";
    c.shared.vemto_directory = "/srv/vemto";
    c.client.dark_mode = true;
    c.daemon.callback = "echo";
    Profile work;
    work.daemon.pause_all_on_failure = true;
    work.daemon.env_vars = {{"A", "1"}};
    c.profiles["work"] = work;
    c.profiles["home"] = Profile{};
    return c;
}

TEST(ApplyProfile, ReplacesAllThreeSectionsWholeAndTakesTheProfileOut) {
    Configuration c = with_profiles();
    ASSERT_TRUE(apply_profile(c, "work").has_value());
    // The work profile sets only daemon fields, so shared and client come back as default sections
    // and are not merged with the old values.
    EXPECT_EQ(c.shared, SharedSection{});
    EXPECT_EQ(c.client, ClientSection{});
    EXPECT_EQ(c.daemon, with_profiles().profiles.at("work").daemon);
    EXPECT_FALSE(c.profiles.contains("work"));
    EXPECT_TRUE(c.profiles.contains("home"));

    // Clearing the original afterwards must leave the copy's env_vars and profiles intact.
    Configuration copy = c;
    c.daemon.env_vars.clear();
    c.profiles.clear();
    EXPECT_EQ(copy.daemon.env_vars.at("A"), "1");
    EXPECT_TRUE(copy.profiles.contains("home"));
}

TEST(ApplyProfile, UnknownNameIsAnErrorAndChangesNothing) {
    // Name matching is case-sensitive: "Work" is unknown although "work" exists. Both a populated
    // and a default configuration must come back equal to the original.
    for (const Configuration& original : {with_profiles(), Configuration{}}) {
        Configuration c = original;
        auto applied = apply_profile(c, "Work");
        ASSERT_FALSE(applied.has_value());
        EXPECT_TRUE(applied.error().is<error::LibraryError::ConfigDeserialization>());
        EXPECT_EQ(format_library_error(applied.error()),
                  "Error while reading configuration:\nCouldn't find profile with name \"Work\"");
        EXPECT_EQ(c, original);
    }
}

}  // namespace
}  // namespace vemto_lib::settings
