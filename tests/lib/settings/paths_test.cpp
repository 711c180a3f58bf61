/*
 * Tests the path getters for a SharedSection. Each PathsCase gives a section and the paths
 * expected from vemto_directory_path, alias_file_path, daemon_key_path, daemon_cert_path,
 * shared_secret_file_path and pid_file_path. The PathGetters fixture sets HOME and both XDG
 * variables to fixed folders, so defaults resolve the same way on any machine. A separate test
 * runs the getters in a child process without a home to check the relative fallbacks.
 */
#include "vemto_lib/settings/paths.hpp"

#include <gtest/gtest.h>

#include "settings_fixture.hpp"
#include "support/scoped_env.hpp"

namespace vemto_lib::settings {
namespace {

using std::filesystem::path;

// The fields after shared are the expected results, in the order the test compares them.
struct PathsCase {
    std::string name;
    SharedSection shared;
    path vemto_directory;
    path alias_file;
    path daemon_key;
    path daemon_cert;
    path shared_secret;
    path pid_file;
};

void PrintTo(const PathsCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a default SharedSection with one change, so each case lists only what it sets.
SharedSection with(const std::function<void(SharedSection&)>& change) {
    SharedSection shared;
    change(shared);
    return shared;
}

class PathGetters : public testing::TestWithParam<PathsCase> {
  protected:
    // With these values, data defaults resolve under /xdg/data, config defaults under /xdg/config,
    // and ~ under /home/user.
    PathGetters() {
        env_.set("HOME", "/home/user");
        env_.set("XDG_DATA_HOME", "/xdg/data");
        env_.set("XDG_CONFIG_HOME", "/xdg/config");
    }
    vemto_test::ScopedEnv env_;
};

TEST_P(PathGetters, GiveConfiguredOrDefaultPaths) {
    const PathsCase& c = GetParam();
    EXPECT_EQ(vemto_directory_path(c.shared), c.vemto_directory);
    EXPECT_EQ(alias_file_path(c.shared), c.alias_file);
    EXPECT_EQ(daemon_key_path(c.shared), c.daemon_key);
    EXPECT_EQ(daemon_cert_path(c.shared), c.daemon_cert);
    EXPECT_EQ(shared_secret_file_path(c.shared), c.shared_secret);
    EXPECT_EQ(pid_file_path(c.shared), c.pid_file);
}

// The alias file defaults under the config home, not under vemto_directory. A case moves it only
// by setting alias_file itself.
const path default_aliases = "/xdg/config/vemto/vemto_aliases.yml";

INSTANTIATE_TEST_SUITE_P(
    Settings, PathGetters,
    testing::Values(
        PathsCase{"KnownFolderDefaults", SharedSection{}, "/xdg/data/vemto", default_aliases,
                  "/xdg/data/vemto/certs/daemon.key", "/xdg/data/vemto/certs/daemon.cert",
                  "/xdg/data/vemto/shared_secret", "/xdg/data/vemto/vemto.pid"},
        PathsCase{"TildeAloneIsHome", with([](SharedSection& s) { s.vemto_directory = "~"; }),
                  "/home/user", default_aliases, "/home/user/certs/daemon.key",
                  "/home/user/certs/daemon.cert", "/home/user/shared_secret",
                  "/home/user/vemto.pid"},
        PathsCase{"TildeSlashExpandsAndMovesDerivedFiles", with([](SharedSection& s) {
                      // A leading ~/ expands to HOME, and the key, cert, secret and pid files
                      // follow the new directory.
                      s.vemto_directory = "~/daemon-data";
                      s.alias_file = "~/aliases.yml";
                  }),
                  "/home/user/daemon-data", "/home/user/aliases.yml",
                  "/home/user/daemon-data/certs/daemon.key",
                  "/home/user/daemon-data/certs/daemon.cert",
                  "/home/user/daemon-data/shared_secret", "/home/user/daemon-data/vemto.pid"},
        PathsCase{"TildeBeforeNameStaysRelative",
                  with([](SharedSection& s) { s.vemto_directory = "~daemon-data"; }),
                  "~daemon-data", default_aliases, "~daemon-data/certs/daemon.key",
                  "~daemon-data/certs/daemon.cert", "~daemon-data/shared_secret",
                  "~daemon-data/vemto.pid"},
        PathsCase{"TildeElsewhereOrBeforeBackslashUnchanged", with([](SharedSection& s) {
                      // A ~ in the middle of a path, or one followed by a backslash, is kept
                      // literally. The runtime directory still holds the pid file, giving
                      // ~\run/vemto.pid.
                      s.vemto_directory = "/srv/~/v";
                      s.runtime_directory = "~\\run";
                  }),
                  "/srv/~/v", default_aliases, "/srv/~/v/certs/daemon.key",
                  "/srv/~/v/certs/daemon.cert", "/srv/~/v/shared_secret", "~\\run/vemto.pid"},
        PathsCase{"ConfiguredFilesStayWhereConfigured", with([](SharedSection& s) {
                      // Explicit daemon_key, shared_secret_path and pid_path are used as given,
                      // with only ~/ expanded, and are not joined to vemto_directory. pid_path
                      // wins over runtime_directory, while daemon_cert still derives from
                      // /srv/vemto.
                      s.vemto_directory = "/srv/vemto";
                      s.daemon_key = "/keys/daemon.key";
                      s.shared_secret_path = "relative/secret";
                      s.pid_path = "~/vemto.pid";
                      s.runtime_directory = "/run/ignored";
                  }),
                  "/srv/vemto", default_aliases, "/keys/daemon.key", "/srv/vemto/certs/daemon.cert",
                  "relative/secret", "/home/user/vemto.pid"},
        PathsCase{"RuntimeDirectoryHoldsThePidFile",
                  with([](SharedSection& s) { s.runtime_directory = "~/run"; }), "/xdg/data/vemto",
                  default_aliases, "/xdg/data/vemto/certs/daemon.key",
                  "/xdg/data/vemto/certs/daemon.cert", "/xdg/data/vemto/shared_secret",
                  "/home/user/run/vemto.pid"},
        PathsCase{"EmptyVemtoDirectoryStaysEmpty",
                  with([](SharedSection& s) { s.vemto_directory = ""; }), "", default_aliases,
                  "certs/daemon.key", "certs/daemon.cert", "shared_secret", "vemto.pid"}),
    [](const auto& info) { return info.param.name; });

// With no HOME, no XDG variables and no password entry, the data directory falls back to ./vemto
// and the alias file to a bare vemto_aliases.yml. ~/x is left unexpanded.
TEST(PathGetters, UnresolvableFoldersGiveRelativeFallbacks) {
    // The probe joins its results with | so that a single string crosses the pipe from the child
    // process.
    auto probe = testing_support::without_user_folders([] {
        SharedSection with_tilde;
        with_tilde.alias_file = "~/x";
        return vemto_directory_path({}).string() + "|" + daemon_key_path({}).string() + "|" +
               alias_file_path({}).string() + "|" + pid_file_path({}).string() + "|" +
               alias_file_path(with_tilde).string();
    });
    // No value means the process is not root, the fixed uid already has a password entry, or the
    // pipe failed.
    if (!probe) {
        GTEST_SKIP() << "needs root to run as a user without a home";
    }
    EXPECT_EQ(*probe, "./vemto|./vemto/certs/daemon.key|vemto_aliases.yml|./vemto/vemto.pid|~/x");
}

}  // namespace
}  // namespace vemto_lib::settings
