/*
 * Checks how known_folder_path picks LocalAppData, RoamingAppData and Profile on a Unix-like
 * system from HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and the password database. Each test or loop
 * pass sets or unsets variables through a ScopedEnv that lives only for that scope.
 */
#include "vemto_lib/platform/known_folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/scoped_env.hpp"

namespace vemto_lib::platform {
namespace {

using Path = std::optional<std::filesystem::path>;

// An absolute XDG value is returned as it stands, and Profile comes from HOME alone.
TEST(KnownFolders, XdgVariablesWinWhenAbsolute) {
    vemto_test::ScopedEnv env;
    env.set("HOME", "/home/someone");
    env.set("XDG_DATA_HOME", "/data/xdg");
    env.set("XDG_CONFIG_HOME", "/config/xdg");
    EXPECT_EQ(known_folder_path(KnownFolder::LocalAppData), Path{"/data/xdg"});
    EXPECT_EQ(known_folder_path(KnownFolder::RoamingAppData), Path{"/config/xdg"});
    EXPECT_EQ(known_folder_path(KnownFolder::Profile), Path{"/home/someone"});
}

TEST(KnownFolders, UnsetEmptyOrRelativeXdgVariablesFallBackUnderHome) {
    // A null pointer stands for an unset variable. A fresh ScopedEnv on each pass undoes the
    // previous pass's settings before the next values are applied.
    for (const char* xdg_value : std::initializer_list<const char*>{"", "relative/dir", nullptr}) {
        vemto_test::ScopedEnv env;
        env.set("HOME", "/home/someone");
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            xdg_value ? env.set(variable, xdg_value) : env.unset(variable);
        }
        EXPECT_EQ(known_folder_path(KnownFolder::LocalAppData), Path{"/home/someone/.local/share"});
        EXPECT_EQ(known_folder_path(KnownFolder::RoamingAppData), Path{"/home/someone/.config"});
    }
}

TEST(KnownFolders, WithoutHomeThePasswordDatabaseGivesTheProfile) {
    // The expected profile is read from the effective user's passwd entry, so the test holds for
    // whatever account runs it.
    passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    for (bool empty : {false, true}) {
        vemto_test::ScopedEnv env;
        // Both an empty and an unset HOME must lead to the password database. RoamingAppData then
        // builds on that same directory.
        empty ? env.set("HOME", "") : env.unset("HOME");
        env.unset("XDG_CONFIG_HOME");
        EXPECT_EQ(known_folder_path(KnownFolder::Profile), Path{entry->pw_dir});
        EXPECT_EQ(known_folder_path(KnownFolder::RoamingAppData),
                  Path{std::filesystem::path{entry->pw_dir} / ".config"});
    }
}

}  // namespace
}  // namespace vemto_lib::platform
