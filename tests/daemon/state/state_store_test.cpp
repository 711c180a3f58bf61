/*
 * Tests saving and restoring the daemon's state file, in both the plain and the gzip form through
 * the StateFile parameter. save_state writes to a temporary file beside the state file and then
 * replaces the state file with it. The tests check the bytes, the permissions, and that the
 * temporary file is gone afterwards. They also check that a failure to serialize, write or replace
 * leaves the previous file as it was. restore_state returns an error, no state, or a state
 * repaired for the restart, while restore_or_new_state moves an unreadable file aside and falls
 * back to new_state. The StateSaver tests run several lock holders at once and use the flush gate
 * from the test support to hold a write at its flush. They check that each save returns only with
 * its change on disk, and that saves sharing a failed write each get its error.
 */
#include "state/state_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "state/state_handle.hpp"
#include "support/flush_control.hpp"
#include "support/log_text.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"
#include "vemto_lib/compress/gzip.hpp"
#include "vemto_lib/state_file/state_json.hpp"

namespace {

using namespace vemto::daemon::state;
using vemto_lib::task::DateTime;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::Task;
using vemto_lib::task::TaskOutcome;
namespace fs = std::filesystem;

// The log target whose messages each LogCapture collects.
constexpr std::string_view target = "vemto::daemon::internal_state::state";

// A local time on one fixed day at the given hour. With the UTC0 zone set by the fixture, it
// prints with offset +00:00, as the expected restore log shows.
DateTime at(int hour) {
    return DateTime::from_local(2025, 1, 1, hour, 0, 0, 0, 0).value();
}

// A complete task that carries an environment value, so the restore test can check that
// environment values never reach the log.
Task task_in(std::string group, TaskStatus status) {
    Task task;
    task.created_at = at(1);
    task.original_command = task.command = "make";
    task.path = "/src";
    task.envs = {{"TOKEN", "secret"}};
    task.group = std::move(group);
    task.status = std::move(status);
    return task;
}

InternalState sample_state() {
    InternalState state = new_state();
    // A second group with three parallel tasks, so the document holds more than the default group.
    state.ensure_group("reports").parallel_tasks = 3;
    state.state.tasks[0] =
        task_in("default", TaskStatus::Done{at(1), at(2), at(3), TaskOutcome::Failed{2}});
    state.state.tasks[1] = task_in("reports", TaskStatus::Queued{at(1)});
    // Makes each id match its key.
    for (auto& [id, task] : state.state.tasks) {
        task.id = id;
    }
    return state;
}

// The bytes a plain save must produce: exactly what the writer makes of the task state.
std::string document_of(const InternalState& state) {
    return vemto_lib::state_file::write_state_json(state.state).value();
}

class StateFile : public testing::TestWithParam<bool> {
  protected:
    // The parameter chooses the form: true for gzip, false for plain. Both forms use the same
    // directory.
    StateFileLocation location() const { return {dir_.path(), GetParam()}; }

    // Fixes the time zone so local times are formatted the same way on every machine.
    vemto_test::ScopedTimeZone zone_{"UTC0"};
    vemto_test::TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(PlainAndGzip, StateFile, testing::Bool(),
                         [](const auto& info) { return info.param ? "gzip" : "plain"; });

TEST_P(StateFile, SaveWritesTheDocumentAndNothingElse) {
    // A longer temporary file left by an earlier crash must not leave bytes behind.
    vemto_test::write_file(location().temporary_file(), std::string(100000, 'x'));
    const InternalState state = sample_state();
    ASSERT_TRUE(save_state(state, location()));

    const std::string bytes = vemto_test::read_file(location().state_file());
    if (GetParam()) {
        // A gzip file starts with a fixed ten-byte header. The rest must decompress to exactly the
        // plain document.
        EXPECT_EQ(bytes.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10));
        EXPECT_EQ(vemto_lib::compress::gzip_decompress(bytes), document_of(state));
    } else {
        EXPECT_EQ(bytes, document_of(state));
    }
    EXPECT_FALSE(fs::exists(location().temporary_file()));
    // Only the owner may read and write the saved file.
    EXPECT_EQ(fs::status(location().state_file()).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    // The other pair is neither written nor read.
    EXPECT_FALSE(fs::exists(StateFileLocation{dir_.path(), !GetParam()}.state_file()));
}

TEST_P(StateFile, RestoreRepairsWhatTheRestartMadeUntrue) {
    // The tasks cover what restore must repair: a running task, a paused task, a locked running
    // task, and a task whose group is not in the map. The remaining tasks need no change.
    InternalState saved = new_state();
    saved.ensure_group("reports");
    saved.ensure_group("idle").status = GroupRunState::Reset;
    auto& tasks = saved.state.tasks;
    tasks[1] = task_in("default", TaskStatus::Running{at(1), at(2)});
    tasks[2] = task_in("reports", TaskStatus::Paused{at(3), at(4)});
    tasks[3] = task_in("reports", TaskStatus::Locked::wrapping(TaskStatus::Running{at(1), at(2)}));
    tasks[4] = task_in("gone", TaskStatus::Queued{at(5)});
    tasks[5] = task_in("reports", TaskStatus::Queued{at(5)});
    tasks[6] = task_in("reports", TaskStatus::Queued{at(6)});
    tasks[7] = task_in("idle", TaskStatus::Stashed{at(7)});
    tasks[8] = task_in("idle", TaskStatus::Done{at(1), at(2), at(3), TaskOutcome::Success{}});
    ASSERT_TRUE(save_state(saved, location()));

    const vemto_test::LogCapture log{std::string(target)};
    const DateTime before = DateTime::now();
    auto restored = restore_state(location());
    const DateTime after = DateTime::now();
    ASSERT_TRUE(restored.has_value()) << restored.error().report();
    ASSERT_TRUE(restored->has_value());
    const auto& state = (*restored)->state;

    // The running task becomes Done with the Killed outcome. It keeps its enqueue and start times,
    // and its end is the moment of the restore, bounded by before and after.
    const auto& killed = std::get<TaskStatus::Done>(state.tasks.at(1).status.variant);
    EXPECT_EQ(killed.enqueued_at, at(1));
    EXPECT_EQ(killed.start, at(2));
    EXPECT_TRUE(killed.end >= before && killed.end <= after);
    EXPECT_EQ(killed.result, TaskOutcome(TaskOutcome::Killed{}));
    // A paused task is also ended as Done.
    EXPECT_TRUE(state.tasks.at(2).status.is<TaskStatus::Done>());
    // A locked running task becomes a plain Stashed status without a time.
    EXPECT_EQ(state.tasks.at(3).status, TaskStatus(TaskStatus::Stashed{}));
    // A task whose group no longer exists moves to the default group.
    EXPECT_EQ(state.tasks.at(4).group, "default");
    // A stashed task keeps its time, and a done task comes back unchanged.
    EXPECT_EQ(state.tasks.at(7).status, TaskStatus(TaskStatus::Stashed{at(7)}));
    EXPECT_EQ(state.tasks.at(8), tasks.at(8));
    // Groups that held an interrupted task are paused. idle stays in Reset, and the missing group
    // is not created.
    EXPECT_EQ(state.groups.at("default").status, GroupRunState::Paused);
    EXPECT_EQ(state.groups.at("reports").status, GroupRunState::Paused);
    EXPECT_EQ(state.groups.at("idle").status, GroupRunState::Reset);
    EXPECT_FALSE(state.groups.contains("gone"));

    EXPECT_TRUE(vemto_test::log_contains(log, "info Restoring state\n"));
    EXPECT_TRUE(
        vemto_test::log_contains(log,
                                 "info Setting task 1 with previous status Running { enqueued_at: "
                                 "2025-01-01T01:00:00+00:00, "
                                 "start: 2025-01-01T02:00:00+00:00 } to new status Killed\n"));
    EXPECT_TRUE(vemto_test::log_contains(log, "info Setting task 2 with previous status Paused {"));
    // Only tasks 1 and 2 get a status log line. The locked task 3 is changed without one.
    EXPECT_EQ(vemto_test::log_count(log, "with previous status"), 2u);
    EXPECT_EQ(
        vemto_test::log_count(
            log, "info Pausing group default to prevent unwanted execution of previous tasks\n"),
        1u);
    // The pause message appears twice for reports, whose tasks 2 and 3 were both interrupted, and
    // once for default.
    EXPECT_EQ(
        vemto_test::log_count(
            log, "info Pausing group reports to prevent unwanted execution of previous tasks\n"),
        2u);
    // The task's environment value never appears in the log.
    EXPECT_FALSE(vemto_test::log_contains(log, "secret"));
}

TEST_P(StateFile, DefaultGroupIsMadeOnlyWhenATaskMovesThere) {
    // A default-constructed InternalState, which unlike new_state has no default group.
    InternalState saved;
    saved.ensure_group("a");
    saved.state.tasks[1] = task_in("a", TaskStatus::Stashed{});
    ASSERT_TRUE(save_state(saved, location()));
    auto restored = restore_state(location());
    ASSERT_TRUE(restored && *restored);
    // When no task has to move, restore does not add a default group.
    EXPECT_FALSE((*restored)->state.groups.contains("default"));

    // Group b does not exist, so the task moves to default, and default is created with Group's
    // default values.
    saved.state.tasks[1].group = "b";
    ASSERT_TRUE(save_state(saved, location()));
    restored = restore_state(location());
    ASSERT_TRUE(restored && *restored);
    EXPECT_EQ((*restored)->state.groups.at("default"), vemto_lib::task::Group{});
}

TEST_P(StateFile, MissingFileGivesNoPreviousStateAndLeavesTheOtherPairAlone) {
    // The other form of file in the same directory. Restoring this form must leave its bytes
    // untouched.
    const StateFileLocation other{dir_.path(), !GetParam()};
    ASSERT_TRUE(save_state(sample_state(), other));
    const std::string other_bytes = vemto_test::read_file(other.state_file());

    const vemto_test::LogCapture log{std::string(target)};
    const auto restored = restore_state(location());
    ASSERT_TRUE(restored.has_value());
    // A missing file is success with no state, not an error.
    EXPECT_FALSE(restored->has_value());
    EXPECT_TRUE(vemto_test::log_contains(
        log, "info Couldn't find state from previous session at location: \"" +
                 location().state_file().native() + "\"\n"));

    // Falls back to new_state and leaves the other form's file alone.
    const InternalState fresh = restore_or_new_state(location());
    EXPECT_EQ(fresh.state, new_state().state);
    EXPECT_EQ(vemto_test::read_file(other.state_file()), other_bytes);
}

TEST_P(StateFile, UnreadableFileIsKeptAsideAndAFreshStateUsed) {
    // For gzip, four bytes that the reader rejects as an invalid header. For plain, an empty file.
    const std::string broken = GetParam() ? std::string("\x1F\x8B\x08\0", 4) : std::string();
    vemto_test::write_file(location().state_file(), broken);

    const vemto_test::LogCapture log{std::string(target)};
    const InternalState state = restore_or_new_state(location());
    EXPECT_EQ(state.state, new_state().state);
    // The unreadable file is moved rather than copied: the directory then holds only the kept
    // file, named after the state file plus ".corrupt-" and a suffix.
    EXPECT_FALSE(fs::exists(location().state_file()));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].filename().native().starts_with(
        location().state_file().filename().native() + ".corrupt-"));
    EXPECT_EQ(vemto_test::read_file(kept[0]), broken);

    const std::string expected_report =
        GetParam() ? "invalid gzip header"
                   : "Failed to deserialize state.\n\nCaused by:\n    EOF while parsing a value at "
                     "line 1 column 0";
    EXPECT_TRUE(vemto_test::log_contains(
        log, "warning Failed to restore previous state:\n " + expected_report + "\n"))
        << vemto_test::log_text(log);
    EXPECT_TRUE(vemto_test::log_contains(log, "warning Using clean state instead.\n"));
    // An error-level line names both the original path and the path where the file was kept.
    EXPECT_TRUE(vemto_test::log_contains(
        log, "error The unreadable state file \"" + location().state_file().native() +
                 "\" has been kept at \"" + kept[0].native() + "\"\n"));
}

TEST_P(StateFile, FailedSavesLeaveThePreviousFile) {
    ASSERT_TRUE(save_state(sample_state(), location()));
    const std::string previous = vemto_test::read_file(location().state_file());

    InternalState bad_path = sample_state();
    // A path byte that is not valid UTF-8 makes serializing fail before any write, so no temporary
    // file is left and the state file is unchanged.
    bad_path.state.tasks[0].path = "/src/\xFF";
    const auto not_written = save_state(bad_path, location());
    ASSERT_FALSE(not_written);
    // The error keeps its message and its cause as separate fields.
    EXPECT_EQ(not_written.error().message, "Failed to serialize state:");
    EXPECT_EQ(not_written.error().cause, "path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(location().temporary_file()));

    // The save is cut off while it writes the temporary file, as by a full disk or a crash.
    InternalState big = sample_state();
    // Commands differ from task to task, so that the document, even compressed, exceeds the
    // 4096-byte limit set below.
    for (vemto_lib::task::TaskId id = 10; id < 5000; ++id) {
        big.state.tasks[id] = task_in("default", TaskStatus::Queued{at(id % 24)});
        big.state.tasks[id].command = std::to_string(id * 7919);
    }
    {
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write fails with EFBIG instead, reported as os error 27.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit original{};
        getrlimit(RLIMIT_FSIZE, &original);
        rlimit limited = original;
        // Only the soft limit is lowered. The original limits and the signal's default action are
        // restored right after the save, so later tests write normally.
        limited.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limited);
        const auto cut_off = save_state(big, location());
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, SIG_DFL);
        ASSERT_FALSE(cut_off);
        const std::string file_too_large = "File too large (os error 27)";
        // The gzip form reports the OS error as the message, with no cause. The plain form wraps
        // it in a temporary-file message.
        if (GetParam()) {
            EXPECT_EQ(cut_off.error().message, file_too_large);
            EXPECT_EQ(cut_off.error().cause, std::nullopt);
        } else {
            EXPECT_EQ(cut_off.error().message, "Failed to write temp file while saving state.");
            EXPECT_EQ(cut_off.error().cause, file_too_large);
        }
    }
    // The previous file survives and still restores with its two tasks.
    EXPECT_EQ(vemto_test::read_file(location().state_file()), previous);
    auto restored = restore_state(location());
    ASSERT_TRUE(restored && *restored);
    EXPECT_EQ((*restored)->state.tasks.size(), 2u);
}

// Marks a file immutable while it lives, so that not even root can replace it.
class ImmutableFile {
  public:
    // active_ records whether the flag was actually set, so the destructor clears only a flag this
    // object set.
    explicit ImmutableFile(const fs::path& path) : path_(path) { active_ = set(true); }
    ~ImmutableFile() {
        if (active_) {
            set(false);
        }
    }
    bool active() const { return active_; }

  private:
    // Reads the inode flags, sets or clears the immutable bit, and writes the flags back. Returns
    // false if the open or either ioctl fails. Setting the bit needs the CAP_LINUX_IMMUTABLE
    // capability.
    bool set(bool immutable) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        // This is computed even when reading failed. done is then already false, so the
        // short-circuit skips the second ioctl.
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return done;
    }

    fs::path path_;
    bool active_ = false;
};

TEST_P(StateFile, RefusedRenameLeavesTheOldFileIntact) {
    ASSERT_TRUE(save_state(sample_state(), location()));
    const std::string previous = vemto_test::read_file(location().state_file());
    InternalState changed = sample_state();
    changed.state.tasks[0].label = "changed";
    // The flag is set only after the first save, so that save can succeed.
    const ImmutableFile immutable(location().state_file());
    // Skips the test where the flag cannot be set.
    if (!immutable.active()) {
        GTEST_SKIP() << "this file system or user cannot mark files immutable";
    }
    const auto saved = save_state(changed, location());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Failed to overwrite old state while saving state");
    // Replacing an immutable file fails with EPERM.
    EXPECT_EQ(saved.error().cause, "Operation not permitted (os error 1)");
    EXPECT_EQ(vemto_test::read_file(location().state_file()), previous);
}

TEST_P(StateFile, FailedRenameReportsItself) {
    // A non-empty directory at the state file's path makes the replacement fail with EISDIR. The
    // directory and its contents survive.
    fs::create_directories(location().state_file() / "occupied");
    const auto saved = save_state(sample_state(), location());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Failed to overwrite old state while saving state");
    EXPECT_EQ(saved.error().cause, "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(location().state_file() / "occupied"));
}

TEST(StateFileRestore, UnreadableFilesGiveTheirReports) {
    const vemto_test::TempDir dir;
    // A valid document from which the gzip cases are built.
    const std::string good_document =
        R"({"tasks":{},"groups":{"default":{"status":"Running","parallel_tasks":1}}})";
    const std::string good_member = vemto_lib::compress::gzip_compress(good_document).value();
    std::string wrong_checksum = good_member;
    // Flips one bit in the stored checksum near the end of the gzip member, so that only the
    // checksum check fails.
    wrong_checksum[wrong_checksum.size() - 5] ^= 0x40;
    // What stands at the state file's path.
    enum class Entry { file, directory, fifo };
    // Plain-form reports wrap the cause in a read-failure message that names the path.
    const auto plain_report = [&](std::string_view cause) {
        return "State restore: Failed to read file:\n\n" + (dir / "state.json").native() +
               "\n\nCaused by:\n    " + std::string(cause);
    };
    // Each case gives a name, the form, the content, what stands at the path, and the full report
    // expected.
    const struct {
        std::string name;
        bool compressed;
        std::string content;
        Entry entry;
        std::string report;
    } cases[] = {
        {"not UTF-8", false, "{\"tasks\":\"\xFF\"}", Entry::file,
         plain_report("stream did not contain valid UTF-8")},
        {"directory", false, "", Entry::directory, plain_report("Is a directory (os error 21)")},
        // A FIFO would block the read for good.
        {"fifo", false, "", Entry::fifo, plain_report("not a regular file")},
        {"gzip not UTF-8", true, vemto_lib::compress::gzip_compress("\xC3\x28").value(),
         Entry::file, "stream did not contain valid UTF-8"},
        {"gzip plain text", true, "{}", Entry::file, "invalid gzip header"},
        {"gzip truncated", true, good_member.substr(0, good_member.size() - 4), Entry::file,
         "unexpected end of file"},
        {"gzip checksum", true, wrong_checksum, Entry::file,
         "corrupt gzip stream does not have a matching checksum"},
        {"gzip directory", true, "", Entry::directory, "Is a directory (os error 21)"},
        {"gzip fifo", true, "", Entry::fifo, "not a regular file"},
        {"bad document", false, R"({"tasks":{},"groups":[]})", Entry::file,
         "Failed to deserialize state.\n\nCaused by:\n    invalid type: sequence, expected a map "
         "at line 1 column 21"},
    };
    // All cases share one directory. remove_all clears whatever the previous case left at the
    // path.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const StateFileLocation location{dir.path(), test.compressed};
        fs::remove_all(location.state_file());
        switch (test.entry) {
            case Entry::file:
                vemto_test::write_file(location.state_file(), test.content);
                break;
            case Entry::directory:
                fs::create_directory(location.state_file());
                break;
            case Entry::fifo:
                // A FIFO with owner-only permissions.
                ASSERT_EQ(::mkfifo(location.state_file().c_str(), 0600), 0);
                break;
        }
        const auto restored = restore_state(location);
        ASSERT_FALSE(restored.has_value());
        EXPECT_EQ(restored.error().report(), test.report);
    }
}

// A state file kept elsewhere and linked into place is read; a link that leads nowhere is a
// state file that is not there.
TEST(StateFileRestore, ReadsThroughALink) {
    const std::string document =
        R"({"tasks":{},"groups":{"default":{"status":"Paused","parallel_tasks":3}}})";
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        const vemto_test::TempDir dir;
        const StateFileLocation location{dir.path(), compressed};
        vemto_test::write_file(
            dir / "kept",
            compressed ? vemto_lib::compress::gzip_compress(document).value() : document);
        // The state file is a symbolic link to "kept".
        fs::create_symlink(dir / "kept", location.state_file());
        const auto restored = restore_state(location);
        ASSERT_TRUE(restored && *restored) << (restored ? "" : restored.error().report());
        EXPECT_EQ((*restored)->state.groups.at("default").parallel_tasks, 3u);

        fs::remove(dir / "kept");
        // With the link's target removed, restore finds no file and returns success with no state.
        const auto dangling = restore_state(location);
        ASSERT_TRUE(dangling);
        EXPECT_FALSE(*dangling);
    }
}

}  // namespace

namespace {

// state_file_location builds the paths from the configured directory: state.json, with .gz added
// when compression is on, and the temporary file adds .partial. The overloads that take a
// configuration save to and restore from that same location.
TEST(StateFileConfiguration, FollowsTheVemtoDirectoryAndCompression) {
    const vemto_test::TempDir dir;
    vemto_lib::settings::Configuration configuration;
    configuration.shared.vemto_directory = dir.path();
    configuration.daemon.compress_state_file = true;
    const auto location = state_file_location(configuration);
    EXPECT_EQ(location.state_file(), dir / "state.json.gz");
    EXPECT_EQ(location.temporary_file(), dir / "state.json.gz.partial");
    ASSERT_TRUE(save_state(new_state(), configuration));
    const auto restored = restore_state(configuration);
    ASSERT_TRUE(restored && *restored);
    EXPECT_EQ((*restored)->state, new_state().state);
}

}  // namespace

namespace {

// Holders of one state lock, some ending their critical section with the save, save their own
// new tasks at once: each save must return only when the file on disk holds its task.
TEST(StateSaver, EverySaveReturnsWithItsChangeOnDiskWhileHoldersShareWrites) {
    const vemto_test::TempDir dir;
    const StateFileLocation location{dir.path(), false};
    StateSaver saver(location);
    const StateHandle handle(new_state());
    // 6 holders with 20 saves each add 120 tasks, with ids 0 to 119.
    constexpr int holders = 6;
    constexpr int saves_each = 20;
    std::vector<std::thread> threads;
    std::atomic<int> missing = 0;
    for (int holder = 0; holder < holders; ++holder) {
        threads.emplace_back([&, holder] {
            for (int save = 0; save < saves_each; ++save) {
                auto locked = handle.lock();
                const vemto_lib::task::TaskId id = holder * saves_each + save;
                locked->state.tasks[id] = task_in("default", TaskStatus::Queued{at(1)});
                locked->state.tasks[id].id = id;
                // Even holders hand the lock to save_and_unlock, which releases it. Odd holders
                // save while still holding the lock and release it at the end of the loop body.
                ASSERT_TRUE(holder % 2 == 0 ? saver.save_and_unlock(std::move(locked))
                                            : saver.save(*locked));
                // Reading the file right after each save checks that the save returned only once
                // its task was on disk. Later saves only add tasks, so the task must still be
                // there.
                const auto on_disk = restore_state(location);
                if (!on_disk || !*on_disk || !(*on_disk)->state.tasks.contains(id)) {
                    ++missing;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(missing, 0);
    // After every thread has joined, the file equals the document of the final state.
    EXPECT_EQ(vemto_test::read_file(location.state_file()), document_of(*handle.lock()));
}

// A holder whose save ends its critical section lets others in while the write waits, and does
// not have the lock afterwards.
TEST(StateSaver, AReleasingSaveLetsOtherHoldersInWhileItsWriteWaits) {
    const vemto_test::TempDir dir;
    const StateFileLocation location{dir.path(), false};
    StateSaver saver(location);
    const StateHandle handle(new_state());
    // While the gate is closed, the next write stops at its flush until the gate opens.
    vemto_test::flush_gate().close();
    std::expected<void, StateFileError> saved;
    std::thread saving([&] {
        auto locked = handle.lock();
        locked->state.tasks[1] = task_in("default", TaskStatus::Queued{at(1)});
        locked->state.tasks[1].id = 1;
        // The lock is moved into save_and_unlock, which releases it while the write still waits.
        saved = saver.save_and_unlock(std::move(locked));
        // Not held any more: this thread can take the lock anew.
        handle.lock()->state.tasks.at(1).label = "changed after the save";
    });
    // Waits until the write is held at the flush, which happens after the lock has been released.
    vemto_test::flush_gate().wait_until_held();
    auto other_holder = std::async(std::launch::async, [&] { return handle.lock()->state.tasks.size(); });
    // If the lock were still held during the write, the other holder would still be waiting when
    // the 10-second limit runs out.
    const bool let_in = other_holder.wait_for(std::chrono::seconds(10)) == std::future_status::ready;

    vemto_test::flush_gate().open();
    saving.join();
    EXPECT_TRUE(let_in);
    // The other holder sees the task that the saving thread added before it saved.
    EXPECT_EQ(other_holder.get(), 1u);
    ASSERT_TRUE(saved) << saved.error().report();
    // The written file holds task 1 under the key "1".
    EXPECT_NE(vemto_test::read_file(location.state_file()).find("\"1\":{"), std::string::npos);
    EXPECT_EQ(handle.lock()->state.tasks.at(1).label, "changed after the save");
}

}  // namespace

namespace {

// Two holders save while an earlier write waits at its flush: one write carries both changes and
// fails. Neither holder may take that for its change being on disk.
TEST(StateSaver, ASaveThatRodeOnAFailedWriteGetsItsError) {
    const vemto_test::TempDir dir;
    StateSaver saver(StateFileLocation{dir.path(), false});
    const StateHandle handle(new_state());
    vemto_test::flush_gate().close();
    std::expected<void, StateFileError> earlier;
    // The first write, of a fresh state, is held at the flush. Later saves have to wait behind it.
    std::thread earlier_write([&] { earlier = saver.save(new_state()); });
    vemto_test::flush_gate().wait_until_held();

    std::expected<void, StateFileError> saved[2];
    std::promise<void> changed[2];
    std::vector<std::thread> holders;
    for (vemto_lib::task::TaskId id : {0, 1}) {
        // The future is taken before the thread starts, so the main thread can wait until this
        // holder has changed the state under the lock.
        auto holds_the_lock = changed[id].get_future();
        holders.emplace_back([&, id] {
            auto locked = handle.lock();
            locked->state.tasks[id] = task_in("default", TaskStatus::Queued{at(1)});
            locked->state.tasks[id].id = id;
            changed[id].set_value();
            saved[id] = saver.save_and_unlock(std::move(locked));
        });
        // The lock taken next blocks until this holder's save_and_unlock has released it, and is
        // dropped at once. Each holder's save is therefore waiting before the next holder starts.
        holds_the_lock.wait();
        // The lock comes free only once the holder's save has been asked for and waits.
        handle.lock();
    }
    // From here every directory flush fails, so the single write that carries both holders'
    // changes fails at its flush.
    vemto_test::directory_flush_fails = true;
    vemto_test::flush_gate().open();
    earlier_write.join();
    for (auto& holder : holders) {
        holder.join();
    }
    // Restores normal flushing for later tests.
    vemto_test::directory_flush_fails = false;
    // Both holders get the I/O error, even though only one write was made for their two changes.
    for (const auto& result : saved) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().cause, "Input/output error (os error 5)");
    }
}

}  // namespace
