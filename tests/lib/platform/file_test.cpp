/*
 * Tests the platform file helpers on state and log files. They cover replacing a file through a
 * temporary and a rename, opening files under per-mode rules for links, FIFOs, devices and
 * directories, creating a fresh log file in place of an old one, publishing a file only where none
 * exists, swapping two files, and creating directories. Each test works in its own TempDir and
 * checks the result on disk: contents, owner-only permissions, and that a file a link points to
 * stays untouched. DirectoryEvents reads inotify events to show which names a call created or
 * removed, and vemto_test::directory_flush_fails makes the directory flush fail on demand.
 */
#include "vemto_lib/platform/file.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/flush_control.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace platform = vemto_lib::platform;
namespace fs = std::filesystem;

// fs::status follows links, so for a link this gives its target's bits; the mask keeps the 12
// permission bits, set-uid, set-gid and sticky included.
fs::perms permissions_of(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// 0600: the owner reads and writes, and group and others get nothing.
constexpr fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;

TEST(ReplaceFile, ReplacesTheTargetWithAnOwnerOnlyFile) {
    const vemto_test::TempDir dir;
    vemto_test::write_file(dir / "state.json", "old");
    // The old target is opened to everyone, so the check below shows the new file does not inherit
    // its permissions.
    fs::permissions(dir / "state.json", fs::perms::all);
    // A stale, longer, world-readable temporary file from an earlier crash.
    vemto_test::write_file(dir / "state.json.partial", "stale and much longer content");
    fs::permissions(dir / "state.json.partial", fs::perms::all);

    // The stale 0777 file stands at the temporary name; the exact "new" content and the 0600
    // result show that neither its longer content nor its permissions carry over.
    ASSERT_TRUE(platform::replace_file(dir / "state.json", dir / "state.json.partial", "new"));
    EXPECT_EQ(vemto_test::read_file(dir / "state.json"), "new");
    EXPECT_EQ(permissions_of(dir / "state.json"), owner_only);
    // The temporary name is gone once the replacement is done.
    EXPECT_FALSE(fs::exists(dir / "state.json.partial"));
}

// A umask that leaves the owner only reading must not take away the daemon's own writing.
TEST(ReplaceFile, GivesAnOwnerOnlyFileUnderANarrowUmask) {
    const vemto_test::TempDir dir;
    // 0277 leaves new files only owner read; the umask is restored before ASSERT_TRUE, which could
    // return early and leave it set for later tests.
    const mode_t previous = ::umask(0277);
    const auto replaced =
        platform::replace_file(dir / "state.json", dir / "state.json.partial", "new");
    ::umask(previous);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(permissions_of(dir / "state.json"), owner_only);
}

// A file elsewhere that a link in the daemon's folder points to, and what it held before.
struct LinkedFile {
    // The file starts at 0644 with fixed content, so expect_untouched catches both a write and a
    // permission change made through a link.
    explicit LinkedFile(const vemto_test::TempDir& dir) : path(dir / "elsewhere") {
        vemto_test::write_file(path, "not the daemon's");
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
    }
    void expect_untouched() const {
        EXPECT_EQ(vemto_test::read_file(path), "not the daemon's");
        EXPECT_EQ(permissions_of(path),
                  owner_only | fs::perms::group_read | fs::perms::others_read);
    }
    fs::path path;
};

TEST(ReplaceFile, ALinkAtTheTemporaryNameIsReplacedNotWrittenThrough) {
    const vemto_test::TempDir dir;
    const LinkedFile elsewhere(dir);
    // Only the temporary name is a link, and it points to a file outside the target name.
    fs::create_symlink(elsewhere.path, dir / "state.json.partial");

    ASSERT_TRUE(platform::replace_file(dir / "state.json", dir / "state.json.partial", "new"));
    EXPECT_EQ(vemto_test::read_file(dir / "state.json"), "new");
    EXPECT_EQ(permissions_of(dir / "state.json"), owner_only);
    // symlink_status does not follow links, so this checks that the link itself is gone, not just
    // its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "state.json.partial")));
    elsewhere.expect_untouched();
}

// Which files open_file takes in which mode: a link only where the daemon reads a file it does
// not own, and never a FIFO or a device, which could block the open or a read for good, except
// where the user names the file.
TEST(OpenFile, RefusesLinksWhereTheDaemonKeepsItsFilesAndAnythingButRegularFiles) {
    using platform::OpenMode;
    // Success is compared as an empty error_code, so each case below names exactly one expected
    // code.
    const std::error_code fine;
    const std::error_code link = platform::FileRefusal::symbolic_link;
    const std::error_code special = platform::FileRefusal::not_regular_file;
    const std::error_code exists(EEXIST, std::system_category());
    const std::error_code directory = std::make_error_code(std::errc::is_a_directory);
    // Links are followed only by read and read_any_kind; write_existing and create_truncate refuse
    // a link, even a dangling one, and create_exclusive gets EEXIST since the name is taken. FIFOs
    // and /dev/null are refused as not regular except under read_any_kind, which still rejects a
    // directory, and create_truncate_through_link still refuses a FIFO.
    const struct {
        std::string_view at_path;
        OpenMode mode;
        std::error_code expected;
    } cases[] = {
        {"link", OpenMode::read, fine},
        {"link", OpenMode::write_existing, link},
        {"link", OpenMode::create_truncate, link},
        {"link", OpenMode::create_exclusive, exists},
        {"dangling link", OpenMode::create_truncate, link},
        {"fifo", OpenMode::read, special},
        {"fifo", OpenMode::write_existing, special},
        {"fifo", OpenMode::create_truncate, special},
        {"directory", OpenMode::read, directory},
        {"/dev/null", OpenMode::read, special},
        {"link", OpenMode::read_any_kind, fine},
        {"/dev/null", OpenMode::read_any_kind, fine},
        {"directory", OpenMode::read_any_kind, directory},
        {"fifo", OpenMode::create_truncate_through_link, special},
        {"file", OpenMode::read, fine},
        {"file", OpenMode::create_truncate, fine},
    };
    for (const auto& test : cases) {
        const vemto_test::TempDir dir;
        const LinkedFile elsewhere(dir);
        fs::path path = dir / "target";
        if (test.at_path == "link") {
            // The link points at the LinkedFile, so anything written through it shows in
            // expect_untouched.
            fs::create_symlink(elsewhere.path, path);
        } else if (test.at_path == "dangling link") {
            fs::create_symlink(dir / "missing", path);
        } else if (test.at_path == "fifo") {
            // mkfifo must succeed, or the case would test a missing name instead of a FIFO.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else if (test.at_path == "directory") {
            fs::create_directory(path);
        } else if (test.at_path == "file") {
            vemto_test::write_file(path, "own");
        } else {
            // Any other at_path is used as the path itself, as for /dev/null.
            path = test.at_path;
        }
        const auto opened = platform::open_file(path, test.mode);
        // The message names the case and the mode's number, so a failing row can be found.
        EXPECT_EQ(opened ? fine : opened.error(), test.expected)
            << test.at_path << ", mode " << static_cast<int>(test.mode);
        if (opened && test.at_path == "link") {
            // Reading through the link gets the target's contents, which shows that read follows
            // links.
            EXPECT_EQ(platform::read_to_end(opened->get()).value(), "not the daemon's");
        }
        elsewhere.expect_untouched();
        // A dangling link must never lead to its missing target being created.
        EXPECT_FALSE(fs::exists(dir / "missing"));
    }
}

// Whatever stood at the name, a file, a link or a dangling link, is replaced by a new regular 0600
// file; only a directory at the name fails, with EISDIR.
TEST(CreateFreshFile, ReplacesWhateverStoodThereByANewOwnerOnlyFile) {
    const std::error_code fine;
    const struct {
        std::string_view at_path;
        std::error_code expected;
    } cases[] = {
        {"nothing", fine},
        {"file", fine},
        {"link", fine},
        {"dangling link", fine},
        {"directory", std::error_code(EISDIR, std::system_category())},
    };
    for (const auto& test : cases) {
        const vemto_test::TempDir dir;
        const LinkedFile elsewhere(dir);
        const fs::path path = dir / "0.log";
        if (test.at_path == "file") {
            // Longer old content and 0777 permissions make any reuse of the old file show in the
            // checks below.
            vemto_test::write_file(path, "longer output of an earlier run");
            fs::permissions(path, fs::perms::all);
        } else if (test.at_path == "link") {
            fs::create_symlink(elsewhere.path, path);
        } else if (test.at_path == "dangling link") {
            fs::create_symlink(dir / "missing", path);
        } else if (test.at_path == "directory") {
            fs::create_directory(path);
        }
        const auto created = platform::create_fresh_file(path);
        EXPECT_EQ(created ? fine : created.error(), test.expected) << test.at_path;
        if (created) {
            ASSERT_TRUE(platform::write_all(created->get(), "new"));
            // symlink_status does not follow links, so a link left at the name would show here as
            // a symlink.
            EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular) << test.at_path;
            EXPECT_EQ(permissions_of(path), owner_only) << test.at_path;
            EXPECT_EQ(vemto_test::read_file(path), "new") << test.at_path;
        }
        elsewhere.expect_untouched();
        EXPECT_FALSE(fs::exists(dir / "missing"));
        // No temporary beginning with "0.log." may remain, whether the call succeeded or failed.
        for (const auto& item : fs::directory_iterator(dir.path())) {
            EXPECT_FALSE(item.path().filename().string().starts_with("0.log."))
                << test.at_path << ": left " << item.path();
        }
    }
}

// The names that changed in a directory, as the kernel reports them: the events of a call are
// queued by the time it returns.
class DirectoryEvents {
  public:
    // Only events after the watch is added are queued, so a test builds its DirectoryEvents before
    // the call it observes.
    DirectoryEvents(const fs::path& directory, std::uint32_t mask)
        : watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(watch_, 0);
        EXPECT_GE(::inotify_add_watch(watch_, directory.c_str(), mask), 0);
    }
    ~DirectoryEvents() { ::close(watch_); }
    // Copying is deleted because both copies would close the same descriptor.
    DirectoryEvents(const DirectoryEvents&) = delete;
    DirectoryEvents& operator=(const DirectoryEvents&) = delete;

    struct Event {
        std::uint32_t mask;
        std::string name;
    };
    std::vector<Event> queued() const {
        // The buffer is aligned for inotify_event so records can be read in place; one read takes
        // as many whole events as fit in 4096 bytes.
        alignas(inotify_event) char buffer[4096];
        const ssize_t length = ::read(watch_, buffer, sizeof buffer);
        std::vector<Event> events;
        // Each record is a fixed inotify_event followed by len name bytes, so the offset advances
        // by both; with nothing queued the nonblocking read returns -1 and the loop is skipped.
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // len is 0 when an event carries no name.
            events.push_back({event->mask, event->len > 0 ? event->name : ""});
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        return events;
    }

  private:
    int watch_;
};

// A follower that looks for a task's log while the task is started again must find a log, the old
// one or the new one: the name may never be missing, not even for a moment.
TEST(CreateFreshFile, TheNameIsNeverMissing) {
    const vemto_test::TempDir dir;
    const fs::path path = dir / "0.log";
    vemto_test::write_file(path, "output of the last run");
    // Watching deletions and moves out of the directory catches any step that unlinks or renames
    // 0.log away before the new file takes its place.
    const DirectoryEvents gone(dir.path(), IN_DELETE | IN_MOVED_FROM);

    ASSERT_TRUE(platform::create_fresh_file(path));

    for (const auto& event : gone.queued()) {
        // Any such event naming 0.log fails the test, with its mask shown for diagnosis.
        EXPECT_NE(event.name, "0.log") << "the name went away (event mask " << event.mask << ")";
    }
    // The file at the name afterwards is the new, empty one.
    EXPECT_EQ(vemto_test::read_file(path), "");
}

// Whether `name` is the daemon's temporary for `destination`: the marker, then the six letters or
// digits that make it unique.
bool is_marked_temporary_of(std::string_view name, const std::string& destination) {
    // For "0.log" the prefix is "0.log.vemtod-tmp-", 17 characters, so a match is 23 characters
    // long, such as "0.log.vemtod-tmp-Ab12Cd".
    const std::string prefix = destination + ".vemtod-tmp-";
    const auto is_letter_or_digit = [](char c) {
        // The cast keeps bytes above 127 from reaching std::isalnum as negative values, which it
        // does not accept.
        return std::isalnum(static_cast<unsigned char>(c));
    };
    return name.starts_with(prefix) && name.size() == prefix.size() + 6 &&
           std::ranges::all_of(name.substr(prefix.size()), is_letter_or_digit);
}

// A crash between making a temporary and moving it to its name leaves the temporary behind, and
// only the marker in its name tells it from a user's file: whatever these calls make beside a
// name carries the marker, and is what the removal of leftovers takes.
TEST(FreshFileLeftovers, EveryTemporaryIsMarkedAndIsTakenAsALeftover) {
    // Each case runs one call and names the destination its temporary is derived from; for
    // replace_file that is the temporary name passed in, state.json.partial, not the target.
    const struct {
        std::string_view call;
        std::string destination;
        std::function<bool(const fs::path& dir)> make;
    } cases[] = {
        {"create_fresh_file", "0.log",
         [](const fs::path& dir) {
             return platform::create_fresh_file(dir / "0.log").has_value();
         }},
        {"replace_file", "state.json.partial",
         [](const fs::path& dir) {
             return platform::replace_file(dir / "state.json", dir / "state.json.partial", "new")
                 .has_value();
         }},
        {"publish_new_file", "secret",
         [](const fs::path& dir) {
             return platform::publish_new_file(dir / "secret", "new").has_value();
         }},
    };
    for (const auto& test : cases) {
        const vemto_test::TempDir dir;
        // IN_CREATE reports each name a call creates; leaving out the destination leaves the
        // temporaries, and exactly one is expected.
        const DirectoryEvents created(dir.path(), IN_CREATE);
        ASSERT_TRUE(test.make(dir.path())) << test.call;
        std::vector<std::string> temporaries;
        for (auto& event : created.queued()) {
            if (event.name != test.destination) {
                temporaries.push_back(std::move(event.name));
            }
        }
        ASSERT_EQ(temporaries.size(), 1u) << test.call;
        EXPECT_TRUE(is_marked_temporary_of(temporaries[0], test.destination))
            << test.call << " made " << temporaries[0];

        // What a crash before the rename would have left.
        vemto_test::write_file(dir / temporaries[0], "left");
        // The predicate tells which base names count as destinations, and the call returns the
        // paths it removed, here exactly the one leftover.
        const auto removed = platform::remove_fresh_file_leftovers(
            dir.path(), [&](std::string_view name) { return name == test.destination; });
        EXPECT_EQ(removed, std::vector{dir / temporaries[0]}) << test.call;
    }
}

// A user's name may have a leftover's shape, with other characters where the marker stands: only
// the marker itself makes a leftover.
TEST(FreshFileLeftovers, ANameOfTheSameShapeWithoutTheMarkerStays) {
    // Only the first name has the marker; the others differ from it only in punctuation,
    // underscores for dashes or a dash for the dot, and must stay.
    const struct {
        const char* name;
        bool leftover;
    } cases[] = {
        {"0.log.vemtod-tmp-Ab12Cd", true},
        {"0.log.vemtod_tmp_Ab12Cd", false},
        {"0.log-vemtod-tmp-Ab12Cd", false},
    };
    const vemto_test::TempDir dir;
    for (const auto& c : cases) {
        vemto_test::write_file(dir / c.name, c.name);
    }
    platform::remove_fresh_file_leftovers(dir.path(),
                                          [](std::string_view name) { return name == "0.log"; });
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(dir / c.name), !c.leftover) << c.name;
    }
}

TEST(ReplaceFile, WritesPiecesOneAfterTheOther) {
    const vemto_test::TempDir dir;
    // More pieces than one system call takes, empty ones among them.
    std::vector<std::string> texts;
    for (int index = 0; index < 5000; ++index) {
        // Every seventh text, starting at index 0, is empty, so empty pieces come first and recur
        // throughout.
        texts.push_back(index % 7 == 0 ? std::string() : std::to_string(index) + ",");
    }
    // The views point into texts, which outlives the call.
    const std::vector<std::string_view> pieces(texts.begin(), texts.end());
    ASSERT_TRUE(platform::replace_file(dir / "state.json", dir / "state.json.partial", pieces));
    std::string joined;
    for (const auto& text : texts) {
        joined += text;
    }
    // Comparing with the joined texts checks both that no piece is lost and that their order is
    // kept.
    EXPECT_EQ(vemto_test::read_file(dir / "state.json"), joined);
}

TEST(ReplaceFile, FailingRenameKeepsTheOldTarget) {
    const vemto_test::TempDir dir;
    // A non-empty directory at the target name makes the final rename fail.
    fs::create_directories(dir / "state.json" / "inside");
    const auto replaced =
        platform::replace_file(dir / "state.json", dir / "state.json.partial", "new");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().step, platform::ReplaceStep::rename);
    // The directory and its contents are still there after the failure.
    EXPECT_TRUE(fs::is_directory(dir / "state.json" / "inside"));
}

TEST(ReplaceFile, AFailedDirectoryFlushFailsTheReplacement) {
    const vemto_test::TempDir dir;
    // The flag is a global of the test support; it is reset before the assertions so a failure
    // cannot leave it set for later tests.
    vemto_test::directory_flush_fails = true;
    const auto replaced =
        platform::replace_file(dir / "state.json", dir / "state.json.partial", "new");
    vemto_test::directory_flush_fails = false;
    ASSERT_FALSE(replaced);
    // A failed directory flush is reported at the rename step, with EIO as the error.
    EXPECT_EQ(replaced.error().step, platform::ReplaceStep::rename);
    EXPECT_EQ(replaced.error().error, std::errc::io_error);
}

TEST(PublishNewFile, NeverTouchesAnExistingTarget) {
    const vemto_test::TempDir dir;
    ASSERT_TRUE(platform::publish_new_file(dir / "secret", "first"));
    EXPECT_EQ(vemto_test::read_file(dir / "secret"), "first");
    // The published file is owner-only.
    EXPECT_EQ(permissions_of(dir / "secret"), owner_only);

    const auto again = platform::publish_new_file(dir / "secret", "second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().step, platform::ReplaceStep::rename);
    // A second publish to the same name fails at the rename step with file_exists, and the first
    // content stays.
    EXPECT_EQ(again.error().error, std::errc::file_exists);
    EXPECT_EQ(vemto_test::read_file(dir / "secret"), "first");
    // No temporary file is left behind, whatever the outcome.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ExchangeFiles, EachNameGetsTheOtherOnesFileOrNone) {
    const struct {
        const char* first;
        const char* second;
    } cases[] = {{"a", "b"}, {"a", nullptr}, {nullptr, "b"}, {nullptr, nullptr}};
    for (const auto& test_case : cases) {
        const vemto_test::TempDir dir;
        const auto place = [](const fs::path& path, const char* content) {
            if (content != nullptr) {
                vemto_test::write_file(path, content);
            }
        };
        const auto content_of = [](const fs::path& path) -> std::string {
            // A missing file reads as "none", so a name that should end up empty is checked as
            // absent.
            return fs::exists(path) ? vemto_test::read_file(path) : "none";
        };
        place(dir / "1.log", test_case.first);
        place(dir / "2.log", test_case.second);
        // The third path is scratch space for the swap and must be gone afterwards.
        ASSERT_TRUE(platform::exchange_files(dir / "1.log", dir / "2.log", dir / "1.log.exchange"));
        EXPECT_EQ(content_of(dir / "1.log"), test_case.second ? test_case.second : "none");
        EXPECT_EQ(content_of(dir / "2.log"), test_case.first ? test_case.first : "none");
        EXPECT_FALSE(fs::exists(dir / "1.log.exchange"));
    }
}

TEST(CreateDirectory, MakesParentsAndGivesTheLastOneItsMode) {
    const vemto_test::TempDir dir;
    const auto nested = dir / "a" / "b" / "vemto";
    // The parents a and b are created as well; only the last directory's mode is checked, at 0700.
    ASSERT_TRUE(platform::create_directory(nested, fs::perms::owner_all));
    EXPECT_EQ(permissions_of(nested), fs::perms::owner_all);
    // A second call on the existing directory also succeeds.
    EXPECT_TRUE(platform::create_directory(nested, fs::perms::owner_all));
}

}  // namespace
