/*
 * Tests insert_alias and read_aliases against a YAML alias file that the Aliasing fixture writes
 * into a fresh temporary directory. insert_alias replaces only the first word of a command with
 * its mapped text, once. On any file problem it returns the command unchanged and logs an info
 * line under the "vemto::aliasing" target. read_aliases returns the parsed map or a LibraryError
 * whose formatted text names the failing step. The last test uses the overload taking a
 * Configuration, which reads the file named in shared.alias_file.
 */
#include "vemto_lib/settings/aliases.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/log_text.hpp"
#include "support/temp_dir.hpp"

namespace {

using vemto_lib::settings::insert_alias;
using vemto_lib::settings::read_aliases;

class Aliasing : public testing::Test {
  protected:
    // Overwrites file_ on each call, so one test can reuse the same path for several documents.
    std::filesystem::path aliases_with(std::string_view yaml) {
        vemto_test::write_file(file_, yaml);
        return file_;
    }

    vemto_test::TempDir dir_;
    // Members initialise in declaration order, so dir_ exists before file_ is built from it.
    std::filesystem::path file_ = dir_ / "vemto_aliases.yml";
};

TEST_F(Aliasing, ReplacesOnlyTheFirstWordOnce) {
    const auto file = aliases_with(
        "\xEF\xBB\xBF"  // a byte-order mark is ignored
        "ls: ls -la --color\n"
        "'g': git\n"
        "gs: g status\n"
        "\"\xC3\xA4\": echo umlaut\n");
    // Whitespace before and after the first word, including the em space and no-break space, is
    // kept exactly. The replacement "g status" is not expanded again through the "g" alias.
    const struct {
        std::string command;
        std::string result;
    } cases[] = {
        {"ls /tmp", "ls -la --color /tmp"},
        {"ls", "ls -la --color"},
        {"   ls\t/tmp", "   ls -la --color\t/tmp"},
        {"\xE2\x80\x83ls\xC2\xA0x", "\xE2\x80\x83ls -la --color\xC2\xA0x"},  // Unicode spaces
        {"gs", "g status"},                                                  // no chaining
        {"l /tmp", "l /tmp"},                                                // prefix of an alias
        {"LS", "LS"},                                                        // case matters
        {"lsx", "lsx"},
        {"echo ls", "echo ls"},
        {"\xC3\xA4 x", "echo umlaut x"},
        {"", ""},
        {" \t\n", " \t\n"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(insert_alias(file, test.command), test.result) << test.command;
    }
}

TEST_F(Aliasing, FileProblemsLeaveTheCommandAlone) {
    // LogCapture collects messages for the named target while it lives, so the checks see only
    // this test's log output.
    const vemto_test::LogCapture log("vemto::aliasing");
    EXPECT_EQ(insert_alias(file_, "ls /tmp"), "ls /tmp");
    EXPECT_TRUE(vemto_test::log_contains(
        log, "info Didn't find vemto alias file at " + file_.native() + ".\n"));
    // Commands without a word never read the file.
    EXPECT_EQ(insert_alias(file_, "   "), "   ");
    // The count stays at one after the whitespace-only command, which shows the missing file was
    // not looked up again.
    EXPECT_EQ(vemto_test::log_count(log, "Didn't find"), 1u);

    // Only the start of each logged message is compared. YAML that fails to parse, repeats a key
    // or has the wrong shape is a configuration error, while bytes that are not UTF-8 surface as
    // an I/O error while reading.
    const struct {
        std::string name;
        std::string yaml;
        std::string message;  // the start of the logged display text
    } cases[] = {
        {"yaml error", "ls: [unclosed\n",
         "Error while reading configuration:\nFailed to read alias configuration "
         "file:\n"},
        {"repeated key", "ls: a\nls: b\n",
         "Error while reading configuration:\nFailed to read alias configuration "
         "file:\n"},
        {"list value", "ls: [a, b]\n",
         "Error while reading configuration:\nFailed to read alias configuration "
         "file:\n"},
        {"root is a list", "- ls\n",
         "Error while reading configuration:\nFailed to read alias configuration "
         "file:\n"},
        {"not UTF-8", "ls: \xFF\n",
         "I/O error at path \"" + file_.native() + "\" while reading alias file:\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new capture per case keeps a message from an earlier case from satisfying this case's
        // check.
        const vemto_test::LogCapture case_log("vemto::aliasing");
        EXPECT_EQ(insert_alias(aliases_with(test.yaml), "ls /tmp"), "ls /tmp");
        EXPECT_TRUE(
            vemto_test::log_contains(case_log, "info Couldn't read aliases file: " + test.message))
            << vemto_test::log_text(case_log);
    }

    // Reading a FIFO would hold up every add, under the state lock, until someone writes to it.
    std::filesystem::remove(file_);
    // A FIFO with no writer. The expected log shows it is rejected when opened, as not a regular
    // file, instead of being read.
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    const vemto_test::LogCapture fifo_log("vemto::aliasing");
    EXPECT_EQ(insert_alias(file_, "ls /tmp"), "ls /tmp");
    EXPECT_TRUE(vemto_test::log_contains(
        fifo_log, "info Couldn't read aliases file: I/O error at path \"" + file_.native() +
                      "\" while opening alias file:\nnot a regular file"))
        << vemto_test::log_text(fifo_log);
}

TEST_F(Aliasing, EmptyOrNullFileHasNoAliases) {
    // Empty text, an explicit YAML null and a comment-only document all parse to an empty map
    // rather than an error.
    for (const std::string yaml : {"", "null\n", "~\n", "# only a comment\n"}) {
        const auto aliases = read_aliases(aliases_with(yaml));
        ASSERT_TRUE(aliases.has_value()) << yaml;
        EXPECT_TRUE(aliases->empty()) << yaml;
    }
    std::filesystem::remove(file_);
    // A directory at the file path fails at the opening step, whereas a missing file is reported
    // by insert_alias as not found.
    std::filesystem::create_directory(file_);
    const auto directory = read_aliases(file_);
    ASSERT_FALSE(directory);
    EXPECT_TRUE(vemto_lib::error::format_library_error(directory.error())
                    .find("while opening alias file") != std::string::npos);
}

}  // namespace

namespace {

// The configured alias_file is used instead of any default location, and the alias expands as with
// a plain path.
TEST(AliasingConfiguration, UsesTheConfiguredAliasFile) {
    const vemto_test::TempDir dir;
    vemto_test::write_file(dir / "my_aliases.yml", "ll: ls -l\n");
    vemto_lib::settings::Configuration configuration;
    configuration.shared.alias_file = (dir / "my_aliases.yml").native();
    EXPECT_EQ(vemto_lib::settings::insert_alias(configuration, "ll /"), "ls -l /");
}

}  // namespace
