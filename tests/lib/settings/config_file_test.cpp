/*
 * Tests read_config_file, save_config_file and config_search_directories on top of
 * SettingsFixture, which supplies a temporary root, a working directory, a config home, a scoped
 * environment and the captured log lines. Reading takes a path from the argument first, then from
 * VEMTO_CONFIG_PATH, and otherwise searches the default file under the config home and then
 * ./vemto.yml. A named path must open, while a search that finds nothing yields default settings
 * with config_found false. Saving writes to the same targets and creates missing parent
 * directories. The last two tests run inside without_user_folders and are skipped when its result
 * is empty.
 */
#include "vemto_lib/settings/config_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "settings_fixture.hpp"
#include "support/utf16.hpp"

namespace vemto_lib::settings {
namespace {

using error::LibraryError;
using std::filesystem::path;

class ConfigFile : public testing_support::SettingsFixture {
  protected:
    // The first place the search looks, under the fixture's config home.
    path default_file() const { return config_home() / "vemto" / "vemto.yml"; }
};

// The IoPath of an error, with its path, context and OS code checked.
void expect_io_path(const Result<ConfigFileRead>& result, const path& file,
                    std::string_view context, int os_code) {
    // An ASSERT inside a void helper returns only from the helper, so the calling test carries on
    // after a failure.
    ASSERT_FALSE(result.has_value());
    const auto* io = std::get_if<LibraryError::IoPath>(&result.error().variant);
    ASSERT_NE(io, nullptr) << format_library_error(result.error());
    EXPECT_EQ(io->path, file);
    EXPECT_EQ(io->context, context);
    EXPECT_EQ(io->source.os_code(), os_code);
}

TEST_F(ConfigFile, NewcomersFirstRunWritesDefaultsThatReadBack) {
    // The search logs each path it checks. The defaults it returns must serialise to exactly what
    // save then writes, and a second read must find that file.
    auto first = read_config_file(std::nullopt);
    ASSERT_TRUE(first.has_value()) << format_library_error(first.error());
    EXPECT_FALSE(first->config_found);
    EXPECT_EQ(first->configuration, Configuration{});
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "info Parsing config files",
                               "info Checking path: " + default_file().string(),
                               "info Checking path: ./vemto.yml",
                               "info No config file found. Use default config.",
                           }));

    // With no path given, saving goes to the first search location.
    auto saved = save_config_file(first->configuration, std::nullopt);
    ASSERT_TRUE(saved.has_value()) << format_library_error(saved.error());
    EXPECT_EQ(read_file(default_file()), *write_configuration(Configuration{}));

    auto second = read_config_file(std::nullopt);
    ASSERT_TRUE(second.has_value()) << format_library_error(second.error());
    EXPECT_TRUE(second->config_found);
    EXPECT_EQ(second->configuration, Configuration{});
    EXPECT_EQ(log_lines().back(), "info Found config file at: " + default_file().string());
}

TEST_F(ConfigFile, NamedFileMustExistAndIsNeverSearchedPast) {
    // This file in the working directory would be found by a search, but it is never used once a
    // path is named.
    write_file(work() / "vemto.yml", "shared: {port: 1}\n");
    expect_io_path(read_config_file(root() / "missing.yml"), root() / "missing.yml",
                   "opening config file", ENOENT);
    env_.set("VEMTO_CONFIG_PATH", (root() / "gone.yml").string());
    expect_io_path(read_config_file(std::nullopt), root() / "gone.yml", "opening config file",
                   ENOENT);
    // An empty variable still counts as a named path, so opening "" fails with ENOENT instead of
    // falling back to the search.
    env_.set("VEMTO_CONFIG_PATH", "");
    expect_io_path(read_config_file(std::nullopt), "", "opening config file", ENOENT);
    expect_io_path(read_config_file(root()), root(), "opening config file", EISDIR);
    // The link's target does not exist, so opening through the named link fails with ENOENT rather
    // than counting as not found.
    std::filesystem::create_symlink(root() / "not yet made.yml", root() / "dangling.yml");
    expect_io_path(read_config_file(root() / "dangling.yml"), root() / "dangling.yml",
                   "opening config file", ENOENT);
    // Named paths log no search lines, and a failure never writes the default file.
    EXPECT_TRUE(log_lines().empty());
    EXPECT_FALSE(std::filesystem::exists(default_file()));
}

// The user names the file: a link, an empty device, the pipe of a shell's process substitution
// or a FIFO whose writer comes later are all read as any reader reads them.
TEST_F(ConfigFile, ANamedFileIsReadWhateverKindItIs) {
    write_file(root() / "real.yml", "shared: {port: 1}\n");
    std::filesystem::create_symlink(root() / "real.yml", root() / "link.yml");
    // The pipe is filled and its write end closed before reading, so the reader meets end of input
    // after the text instead of blocking.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const std::string piped = "shared: {port: 2}\n";
    ASSERT_EQ(::write(pipe_ends[1], piped.data(), piped.size()),
              static_cast<ssize_t>(piped.size()));
    ::close(pipe_ends[1]);
    const path fifo = root() / "fifo.yml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO for writing waits for the reader, as the reader waits for the writer.
    std::thread writer([&] { write_file(fifo, "shared: {port: 3}\n"); });

    // /dev/null reads as an empty document that gives the default port. The /proc/self/fd path
    // reaches the pipe's read end through the filesystem.
    const struct {
        path named;
        std::string port;
    } cases[] = {
        {root() / "link.yml", "1"},
        {"/dev/null", Configuration{}.shared.port},
        {"/proc/self/fd/" + std::to_string(pipe_ends[0]), "2"},
        {fifo, "3"},
    };
    for (const auto& test : cases) {
        auto read = read_config_file(test.named);
        EXPECT_EQ(read ? read->configuration.shared.port : format_library_error(read.error()),
                  test.port)
            << test.named;
        EXPECT_TRUE(read && read->config_found) << test.named;
    }
    // Should the FIFO not have been read, its writer still waits for a reader.
    const int late_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // late_reader stays open until the join, so the writer can finish even if the FIFO case never
    // opened the FIFO.
    writer.join();
    ::close(late_reader);
    ::close(pipe_ends[0]);
    EXPECT_TRUE(log_lines().empty());
}

// A dotfiles link whose file is not made yet: the defaults are written where it points.
TEST_F(ConfigFile, TheDefaultFileIsWrittenWhereADanglingLinkPoints) {
    std::filesystem::create_directories(root() / "dotfiles");
    std::filesystem::create_directories(default_file().parent_path());
    // The default location is a symlink to a file not yet made. Reading through it counts as not
    // found, unlike a dangling named path, and the link itself survives saving.
    std::filesystem::create_symlink(root() / "dotfiles" / "vemto.yml", default_file());

    auto first = read_config_file(std::nullopt);
    ASSERT_TRUE(first.has_value()) << format_library_error(first.error());
    EXPECT_FALSE(first->config_found);
    auto saved = save_config_file(first->configuration, std::nullopt);
    ASSERT_TRUE(saved.has_value()) << format_library_error(saved.error());
    EXPECT_TRUE(std::filesystem::is_symlink(default_file()));
    EXPECT_EQ(read_file(root() / "dotfiles" / "vemto.yml"), *write_configuration(Configuration{}));
    EXPECT_TRUE(read_config_file(std::nullopt)->config_found);
}

TEST_F(ConfigFile, FailedReadIsAConfigurationErrorWithTheOsError) {
    // Opens fine, but reading its first page fails.
    auto read = read_config_file(path{"/proc/self/mem"});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(format_library_error(read.error()),
              "Error while reading configuration:\nfailed to read the input: Input/output error "
              "(os error 5)");
}

TEST_F(ConfigFile, CommandLineBeatsVariableWhichBeatsSearch) {
    write_file(root() / "cli.yml", "shared: {port: 1}\n");
    write_file(root() / "env.yml", "shared: {port: 2}\n");
    write_file(default_file(), "shared: {port: 3}\n");
    env_.set("VEMTO_CONFIG_PATH", (root() / "env.yml").string());
    EXPECT_EQ(read_config_file(root() / "cli.yml")->configuration.shared.port, "1");
    EXPECT_EQ(read_config_file(std::nullopt)->configuration.shared.port, "2");
    // A variable value with a byte that is not valid UTF-8 is passed over, and the search then
    // finds the default file; used as a named path, the missing file would have been an error.
    env_.set("VEMTO_CONFIG_PATH", (root() / "env\xff.yml").string());
    EXPECT_EQ(read_config_file(std::nullopt)->configuration.shared.port, "3");
}

TEST_F(ConfigFile, SearchPrefersTheDefaultDirectoryAndSkipsDirectories) {
    write_file(work() / "vemto.yml", "shared: {port: 2}\n");
    // A directory at the default location is skipped, and the search reports ./vemto.yml with its
    // relative path.
    std::filesystem::create_directories(default_file());
    auto read = read_config_file(std::nullopt);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->configuration.shared.port, "2");
    EXPECT_EQ(log_lines().back(), "info Found config file at: ./vemto.yml");

    std::filesystem::remove(default_file());
    // Once the default location is a file again, it wins over ./vemto.yml.
    write_file(default_file(), "shared: {port: 1}\n");
    EXPECT_EQ(read_config_file(std::nullopt)->configuration.shared.port, "1");
}

TEST_F(ConfigFile, BrokenFileIsAnErrorAndStaysUntouched) {
    const std::string broken = "shared:\n  port: [1\n";
    write_file(default_file(), broken);
    write_file(work() / "vemto.yml", "shared: {port: 2}\n");
    // A parse error in the first file found stops the search, so the valid ./vemto.yml is not
    // used. The message names a line, and the broken file is not rewritten with defaults.
    auto read = read_config_file(std::nullopt);
    ASSERT_FALSE(read.has_value());
    ASSERT_TRUE(read.error().is<LibraryError::ConfigDeserialization>());
    EXPECT_TRUE(
        format_library_error(read.error()).starts_with("Error while reading configuration:\n"))
        << format_library_error(read.error());
    EXPECT_NE(format_library_error(read.error()).find("line 3"), std::string::npos);
    EXPECT_EQ(read_file(default_file()), broken);
}

// A file as a person might write it in an editor that saves UTF-16: a profile, anchors and
// merge keys.
TEST_F(ConfigFile, HandWrittenUtf16FileWithProfileAndMergeKeys) {
    const std::u16string document =
        u"\ufeff# my settings\n"
        u"base: &base\n"
        u"  callback_log_lines: 20\n"
        u"  env_vars: {LANG: C.UTF-8}\n"
        u"daemon:\n"
        u"  <<: *base\n"
        u"  callback_log_lines: 5\n"
        u"shared:\n"
        u"  host: h\u00f4te\n"
        u"profiles:\n"
        u"  work:\n"
        u"    daemon:\n"
        u"      <<: *base\n"
        u"      pause_group_on_failure: yes\n";
    // Written without a byte-order mark added by the helper; the document carries its own U+FEFF
    // at the start.
    write_file(root() / "utf16.yml", vemto_test::utf16_bytes(document, false));
    auto read = read_config_file(root() / "utf16.yml");
    ASSERT_TRUE(read.has_value()) << format_library_error(read.error());

    // The top-level base key only carries the anchor and adds nothing to the expected
    // configuration. In daemon, the explicit callback_log_lines 5 overrides the merged 20, while
    // the profile keeps 20 and takes env_vars from the anchor.
    Configuration expected;
    expected.daemon.callback_log_lines = 5;
    expected.daemon.env_vars = {{"LANG", "C.UTF-8"}};
    expected.shared.host = "h\u00f4te";
    Profile work;
    work.daemon.pause_group_on_failure = true;
    work.daemon.callback_log_lines = 20;
    work.daemon.env_vars = {{"LANG", "C.UTF-8"}};
    expected.profiles["work"] = work;
    EXPECT_EQ(read->configuration, expected);

    // Applying the profile replaces daemon with the profile's daemon and resets shared, dropping
    // the host read from the file.
    ASSERT_TRUE(apply_profile(read->configuration, "work").has_value());
    EXPECT_EQ(read->configuration.daemon, work.daemon);
    EXPECT_EQ(read->configuration.shared, SharedSection{});
}

TEST_F(ConfigFile, SaveTargetsAndTheirErrors) {
    Configuration configuration;
    configuration.shared.port = "1";

    // Named path: missing parents are made.
    ASSERT_TRUE(save_config_file(configuration, root() / "a" / "b" / "named.yml").has_value());
    // Whole configurations are compared, so every field must survive the round trip.
    EXPECT_EQ(read_config_file(root() / "a" / "b" / "named.yml")->configuration, configuration);

    // A bare file name lands in the working directory.
    ASSERT_TRUE(save_config_file(configuration, path{"bare.yml"}).has_value());
    // The relative name resolves against the current working directory, which the fixture makes
    // work().
    EXPECT_TRUE(std::filesystem::is_regular_file(work() / "bare.yml"));

    // The variable's path when no command-line path is given; a longer old file is truncated.
    write_file(root() / "env.yml", std::string(5000, '#'));
    env_.set("VEMTO_CONFIG_PATH", (root() / "env.yml").string());
    ASSERT_TRUE(save_config_file(configuration, std::nullopt).has_value());
    // The 5000 old bytes outnumber the new text, so an exact match shows the file was truncated
    // and not overwritten only at its start.
    EXPECT_EQ(read_file(root() / "env.yml"), *write_configuration(configuration));

    // Returns "saved" or the formatted error, so each check compares a single string.
    auto message = [&](const path& target) {
        auto saved = save_config_file(configuration, target);
        return saved.has_value() ? std::string{"saved"} : format_library_error(saved.error());
    };
    // Both an empty path and "/" fail while building the path, before any file is touched.
    EXPECT_EQ(message(""), "Error while building path: Couldn't resolve config directory");
    EXPECT_EQ(message("/"), "Error while building path: Couldn't resolve config directory");
    write_file(root() / "file", "x");
    // A regular file stands where a directory is needed. Two levels down, creating the parent
    // directories fails with ENOTDIR; one level down, creating the file itself fails.
    EXPECT_EQ(message(root() / "file" / "sub" / "vemto.yml"),
              fmt::format("I/O error at path \"{}\" while creating config dir:\nNot a directory "
                          "(os error 20)",
                          (root() / "file" / "sub").string()));
    EXPECT_EQ(message(root() / "file" / "vemto.yml"),
              fmt::format("I/O error at path \"{}\" while creating settings file:\nNot a "
                          "directory (os error 20)",
                          (root() / "file" / "vemto.yml").string()));

    // A path that is not valid UTF-8 makes serialisation fail, and the target file must not even
    // be created.
    configuration.shared.pid_path = path{"bad\xff"};
    EXPECT_EQ(message(root() / "unwritten.yml"),
              "Some error occurred. Configuration file serialization failed:\na text is not valid "
              "UTF-8");
    EXPECT_FALSE(std::filesystem::exists(root() / "unwritten.yml"));
}

TEST_F(ConfigFile, FoundFileThatCannotBeOpenedIsAnError) {
    write_file(work() / "vemto.yml", "shared: {}\n");
    // With all permission bits cleared, the file is still found by the search, but opening it must
    // fail with EACCES instead of being skipped. Root ignores these bits, so the read runs as a
    // less privileged user.
    std::filesystem::permissions(work() / "vemto.yml", std::filesystem::perms::none);
    auto probe = testing_support::without_user_folders([] {
        auto read = read_config_file(std::nullopt);
        return read.has_value() ? std::string{"read"} : format_library_error(read.error());
    });
    if (!probe) {
        GTEST_SKIP() << "needs root to run as a user that may not read the file";
    }
    EXPECT_EQ(*probe,
              "I/O error at path \"./vemto.yml\" while opening config file.:\nPermission denied "
              "(os error 13)");
}

TEST(ConfigFileWithoutHome, SearchesOnlyTheWorkingDirectoryAndCannotSave) {
    // Without a resolvable home, the search covers only the working directory and reading still
    // yields defaults. Saving with no path fails because the default directory cannot be resolved.
    auto probe = testing_support::without_user_folders([] {
        std::string out;
        for (const path& directory : config_search_directories()) {
            out += directory.string() + ";";
        }
        auto read = read_config_file(std::nullopt);
        out += read.has_value() && !read->config_found ? "defaults;" : "unexpected;";
        auto saved = save_config_file(Configuration{}, std::nullopt);
        out += saved.has_value() ? "saved" : format_library_error(saved.error());
        return out;
    });
    if (!probe) {
        GTEST_SKIP() << "needs root to run as a user without a home";
    }
    EXPECT_EQ(*probe,
              ".;defaults;Some error occurred. Failed to resolve default config directory. User "
              "home cannot be determined.");
}

}  // namespace
}  // namespace vemto_lib::settings
