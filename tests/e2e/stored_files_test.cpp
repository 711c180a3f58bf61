/*
 * Tests how the daemon reads and writes its files on disk: the state file, its temporary, task
 * logs, the shared secret and temporaries left by a crash. Most tests prepare a DaemonHome by hand
 * with links, FIFOs or stale files, then start a DaemonProcess, talk to it through a Client and
 * inspect the files afterwards. run_once wraps one start, a visit and a graceful shutdown, so a
 * later start restores what the earlier one saved.
 * AnAnsweredChangeSurvivesAKillRightAfterTheAnswer instead kills the daemon right after an answer.
 * FileElsewhere is an outside file that planted links point to, and its content and mode must
 * never change.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "e2e/support/client.hpp"
#include "e2e/support/control_requests.hpp"
#include "e2e/support/daemon.hpp"
#include "e2e/support/group_log_requests.hpp"

namespace vemto::e2e {
namespace {

namespace fs = std::filesystem;
using vemto_lib::cbor::Value;
using vemto_test::read_file;

// Starts a daemon in `home`, lets `visit` talk to it, and shuts it down gracefully, so that the
// next start restores what this one saved.
template <typename Visit>
void run_once(const DaemonHome& home, Visit visit,
              const std::map<std::string, std::string>& environment = {}) {
    // A failing ASSERT here only returns from run_once; gtest still marks the calling test failed,
    // but the caller goes on.
    DaemonProcess daemon(home, DaemonProcess::config_arguments(home), environment);
    ASSERT_TRUE(daemon.wait_listening()) << daemon.standard_error();
    auto client = Client::connect(home);
    ASSERT_NE(client, nullptr) << daemon.standard_error();
    visit(*client);
    // The Graceful shutdown request ends the daemon, which must exit 0; a later start then
    // restores what this one saved.
    ASSERT_TRUE(client->request(shutdown_request("Graceful")));
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.standard_error();
}

// A file outside the daemon's folders that a link inside them points to.
struct FileElsewhere {
    explicit FileElsewhere(const DaemonHome& home) : path(home.root() / "elsewhere") {
        vemto_test::write_file(path, "not the daemon's");
        // The mode is set explicitly, so expect_untouched can compare it exactly.
        fs::permissions(path, mode);
    }
    void expect_untouched() const {
        EXPECT_EQ(read_file(path), "not the daemon's");
        // Masking with perms::mask keeps only the 07777 bits, which must still equal `mode`, that
        // is 0644.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, mode);
    }
    static constexpr fs::perms mode = fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read;
    fs::path path;
};

TEST(StoredFiles, ATaskStoredUnderAKeyOtherThanItsIdStaysThereThroughRestarts) {
    DaemonHome home;
    fs::create_directories(home.vemto_directory());
    // The task is stored under key "5" although its id field is 7. It must still be found under 5
    // after each of three starts.
    vemto_test::write_file(
        home.state_file(),
        R"({"tasks":{"5":{"id":7,"created_at":"2025-03-14T09:26:53+01:00","original_command":"true",)"
        R"("command":"true","path":"/","envs":{},"group":"default","dependencies":[],"priority":0,)"
        R"("label":null,"status":{"Done":{"enqueued_at":"2025-03-14T09:26:53+01:00",)"
        R"("start":"2025-03-14T09:27:00+01:00","end":"2025-03-14T09:27:01+01:00",)"
        R"("result":"Success"}}}},"groups":{"default":{"status":"Running","parallel_tasks":1}}})");
    for (int start = 0; start < 3; ++start) {
        run_once(home, [&](Client& client) {
            const auto status = client.request(status_request());
            ASSERT_TRUE(status);
            EXPECT_EQ(task_status(*status, 5), "Done") << "start " << start;
            // A save by a request, besides the one at start-up.
            ASSERT_TRUE(client.request(add_request("true", home.root(), {.stashed = true})));
        });
    }
}

TEST(StoredFiles, ATaskEnqueuedAtTheEndOfYear9999SurvivesARestart) {
    DaemonHome home;
    // West of UTC the instant falls into the year 10000 locally.
    const std::map<std::string, std::string> utc{{"TZ", "UTC"}};
    run_once(
        home,
        [&](Client& client) {
            const auto added = client.request(
                add_request("true", home.root(), {.enqueue_at = "9999-12-31T23:59:59-01:00"}));
            ASSERT_TRUE(added);
            EXPECT_EQ(response_kind(*added), "AddedTask") << response_text(*added);
        },
        utc);
    EXPECT_NE(read_file(home.state_file()).find("\"+10000-01-01T00:59:59Z\""), std::string::npos)
        << read_file(home.state_file());
    run_once(
        home,
        [&](Client& client) {
            const auto status = client.request(status_request());
            ASSERT_TRUE(status);
            // The restarted daemon must report task 0 as Stashed, which shows the entry with the
            // year-10000 instant was read back.
            EXPECT_EQ(task_status(*status, 0), "Stashed");
        },
        utc);
}

TEST(StoredFiles, ALinkAtTheTemporaryStateFileIsNotWrittenThrough) {
    DaemonHome home;
    const FileElsewhere elsewhere(home);
    fs::create_directories(home.vemto_directory());
    const auto temporary = home.vemto_directory() / "state.json.partial";
    // A link planted at the temporary state file's name points to the outside file.
    fs::create_symlink(elsewhere.path, temporary);

    DaemonProcess daemon(home, DaemonProcess::config_arguments(home));
    ASSERT_TRUE(daemon.wait_listening()) << daemon.standard_error();
    // The start-up save must neither write through the link nor change the outside file's mode. It
    // must still produce a state file and leave no entry of any kind at the temporary name;
    // symlink_status checks the link itself.
    elsewhere.expect_untouched();
    EXPECT_TRUE(read_file(home.state_file()).starts_with("{\"tasks\":{}"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

// A user may keep the state file elsewhere and link it into place; the first save puts a file of
// the daemon's own there.
TEST(StoredFiles, AStateFileReachedThroughALinkIsRestoredAndReplacedByTheFirstSave) {
    DaemonHome home;
    run_once(home, [&](Client& client) {
        ASSERT_TRUE(client.request(add_request("true", home.root(), {.stashed = true})));
    });
    const auto kept = home.root() / "kept-state.json";
    // The saved state moves to `kept` and the state file's name becomes a link to it; the restart
    // must read the stashed task through the link.
    fs::rename(home.state_file(), kept);
    fs::create_symlink(kept, home.state_file());
    const std::string saved = read_file(kept);

    run_once(home, [&](Client& client) {
        const auto status = client.request(status_request());
        ASSERT_TRUE(status);
        EXPECT_EQ(task_status(*status, 0), "Stashed");
    });
    // After the restart the state file's name is a regular file again, and `kept` still holds
    // exactly the first run's save, so the daemon wrote a new file instead of writing through the
    // link.
    EXPECT_EQ(fs::symlink_status(home.state_file()).type(), fs::file_type::regular);
    EXPECT_EQ(read_file(kept), saved);
}

// Left at the log names by an earlier run or by hand: a link, and a longer file readable by all.
TEST(StoredFiles, ATaskRunsIntoANewLogWhateverStoodAtItsName) {
    DaemonHome home;
    const FileElsewhere elsewhere(home);
    fs::create_directories(home.task_log(0).parent_path());
    // Task 0's log name is a link to the outside file; task 1's is a stale file with longer
    // content and mode 0777.
    fs::create_symlink(elsewhere.path, home.task_log(0));
    vemto_test::write_file(home.task_log(1), "stale output of an earlier task 1\n");
    fs::permissions(home.task_log(1), fs::perms::all);

    run_once(home, [&](Client& client) {
        for (const std::uint64_t id : {0, 1}) {
            ASSERT_TRUE(client.request(add_request("echo run " + std::to_string(id), home.root())));
        }
        EXPECT_TRUE(eventually([&] {
            const auto status = client.request(status_request());
            return status && task_status(*status, 0) == "Done" && task_status(*status, 1) == "Done";
        }));
    });
    for (const std::uint64_t id : {0, 1}) {
        // Both logs must end as regular 0600 files holding only the new run's output, with nothing
        // of the stale text left after it.
        EXPECT_EQ(fs::symlink_status(home.task_log(id)).type(), fs::file_type::regular);
        EXPECT_EQ(fs::status(home.task_log(id)).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read_file(home.task_log(id)), "run " + std::to_string(id) + "\n");
    }
    elsewhere.expect_untouched();
}

TEST(StoredFiles, AFifoAtTheStateFileIsRefusedAndStartUpGoesOnWithAFreshState) {
    DaemonHome home;
    fs::create_directories(home.vemto_directory());
    // Opening a FIFO for reading blocks until a writer appears. The daemon must refuse it, log
    // "not a regular file" and still start with a fresh state file.
    ASSERT_EQ(::mkfifo(home.state_file().c_str(), 0600), 0);

    DaemonProcess daemon(home, DaemonProcess::config_arguments(home));
    ASSERT_TRUE(daemon.wait_listening()) << daemon.standard_error();
    EXPECT_TRUE(daemon.wait_for_log("not a regular file")) << daemon.standard_error();
    EXPECT_TRUE(fs::is_regular_file(home.state_file()));
    bool kept_aside = false;
    // The FIFO must survive under a name starting with "state.json.corrupt-", still as a FIFO.
    for (const auto& entry : fs::directory_iterator(home.vemto_directory())) {
        kept_aside =
            kept_aside || (entry.path().filename().native().starts_with("state.json.corrupt-") &&
                           entry.symlink_status().type() == fs::file_type::fifo);
    }
    EXPECT_TRUE(kept_aside);
}

// A crash between making a temporary file and renaming it over its name leaves the temporary
// behind; the next start removes exactly those, whether the state was compressed then or not.
// Only the daemon's marker tells them from a user's files: a name without it stays, even one
// that a build before the marker made.
TEST(StoredFiles, StartUpRemovesTheTemporariesACrashLeftAndNothingThatOnlyLooksLikeThem) {
    DaemonHome home;
    const FileElsewhere elsewhere(home);
    const fs::path vemto = home.vemto_directory();
    const fs::path logs = vemto / "task_logs";
    const fs::path secrets = home.root() / "secrets";
    fs::create_directories(logs);
    fs::create_directories(vemto / "log");
    fs::create_directories(secrets);
    // The configuration's last section is the shared one.
    std::ofstream(home.config_file(), std::ios::app)
        << "  shared_secret_path: " << (secrets / "mysecret").string() << "\n";
    // The leftovers that must go carry `.vemtod-tmp-` followed by exactly six letters or digits.
    // Task-log leftovers must also sit in task_logs with a decimal id that has no leading zero and
    // fits in 64 bits, so 18446744073709551615 goes and 18446744073709551616 stays. The secret's
    // leftover must sit next to shared_secret_path. Suffixes of five or seven characters or with a
    // dash, and files in the wrong folder, stay.
    const struct {
        fs::path path;
        bool left_by_a_crash;
    } files[] = {
        {vemto / "state.json.partial.vemtod-tmp-Ab3xYz", true},
        {vemto / "state.json.gz.partial.vemtod-tmp-q1W2e3", true},
        {logs / "7.log.vemtod-tmp-ABCDEF", true},
        {logs / "0.log.vemtod-tmp-a1b2c3", true},
        {logs / "18446744073709551615.log.vemtod-tmp-zzzzzz", true},
        {secrets / "mysecret.vemtod-tmp-k9Lm0P", true},
        // The start-up save does not touch this one, being of the other compression.
        {vemto / "state.json.gz.partial", false},
        {vemto / "state.json.partial.Ab3xYz", false},
        {vemto / "state.json.partial.backup", false},
        {vemto / "state.json.partial.vemtod-tmp-ABCDE", false},
        {vemto / "state.json.partial.vemtod-tmp-ABCDEFG", false},
        {vemto / "state.json.partial.vemtod-tmp-AB-DEF", false},
        {vemto / "state.json.partial.vemtod-tmp-ABCDEF.backup", false},
        {vemto / "old.state.json.partial.vemtod-tmp-ABCDEF", false},
        {logs / "7.log.backup", false},
        {logs / "5.log.Ab12Cd", false},
        {logs / "5.log.Ab12C", false},
        {logs / "notes.log.vemtod-tmp-ABCDEF", false},
        {logs / "07.log.vemtod-tmp-ABCDEF", false},
        {logs / "18446744073709551616.log.vemtod-tmp-ABCDEF", false},
        {logs / "state.json.partial.vemtod-tmp-ABCDEF", false},
        {logs / "mysecret.vemtod-tmp-ABCDEF", false},
        {vemto / "7.log.vemtod-tmp-ABCDEF", false},
        {vemto / "log" / "7.log.vemtod-tmp-ABCDEF", false},
        {secrets / "mysecret.backup", false},
        {secrets / "mysecret.Ab12Cd", false},
        {secrets / "mysecret_backup", false},
        {secrets / "mysecret.vemtod-tmp-k9Lm0", false},
    };
    for (const auto& file : files) {
        // Each file holds its own name, so a kept file can be checked as unchanged.
        vemto_test::write_file(file.path, file.path.filename().native());
    }
    // Named like a leftover, but not a regular file: neither entered nor followed nor removed.
    const fs::path directory = logs / "9.log.vemtod-tmp-QWERTY";
    fs::create_directories(directory);
    vemto_test::write_file(directory / "9.log.vemtod-tmp-QWERTY", "kept?");
    fs::create_symlink(elsewhere.path, logs / "8.log.vemtod-tmp-ZZZZZZ");

    DaemonProcess daemon(home, DaemonProcess::config_arguments(home, {"-v"}));
    ASSERT_TRUE(daemon.wait_listening()) << daemon.standard_error();
    for (const auto& file : files) {
        // Removed files must be named in the -v log with quotes around the path; kept files must
        // never appear there.
        EXPECT_EQ(fs::exists(file.path), !file.left_by_a_crash) << file.path;
        if (!file.left_by_a_crash && fs::exists(file.path)) {
            EXPECT_EQ(read_file(file.path), file.path.filename().native());
        }
        const std::string quoted = '"' + file.path.native() + '"';
        EXPECT_EQ(daemon.standard_error().find(quoted) != std::string::npos, file.left_by_a_crash)
            << file.path << "\n"
            << daemon.standard_error();
    }
    // The directory and the link use leftover names, yet the file inside the directory and the
    // link both remain, and the outside file stays unchanged.
    EXPECT_EQ(read_file(directory / "9.log.vemtod-tmp-QWERTY"), "kept?");
    EXPECT_TRUE(fs::is_symlink(logs / "8.log.vemtod-tmp-ZZZZZZ"));
    elsewhere.expect_untouched();
}

// The temporaries of a running daemon are in use: a second daemon that its pid file turns away
// leaves them alone.
TEST(StoredFiles, ADaemonRefusedByThePidFileRemovesNoTemporary) {
    DaemonHome home;
    DaemonProcess running(home, DaemonProcess::config_arguments(home));
    ASSERT_TRUE(running.wait_listening()) << running.standard_error();
    const fs::path in_use = home.vemto_directory() / "task_logs" / "3.log.vemtod-tmp-AbCdEf";
    // Written after the first daemon is listening, so only the second daemon's start-up could
    // remove it.
    vemto_test::write_file(in_use, "being written");

    DaemonProcess second(home, DaemonProcess::config_arguments(home));
    // The second daemon fails on the pid file with exit 1, and the temporary still exists.
    EXPECT_EQ(second.wait_exit(), 1) << second.standard_error();
    EXPECT_NE(second.standard_error().find("Failed to create pid file."), std::string::npos)
        << second.standard_error();
    EXPECT_TRUE(fs::exists(in_use));
}

// A text field of task `id` in a Status answer; empty when there is none.
std::string task_field(const Value& status, std::uint64_t id, std::string_view name) {
    // Each lookup yields null when its level is missing, so any absent tasks map, task or field
    // gives an empty string.
    const Value* tasks = field(response_body(status), "tasks");
    const Value* task = tasks != nullptr ? entry(*tasks, id) : nullptr;
    const Value* value = task != nullptr ? field(*task, name) : nullptr;
    return value != nullptr ? text_of(*value) : std::string();
}

std::uint64_t parallel_tasks_of(const Value& group_list, std::string_view group) {
    const Value* groups = field(response_body(group_list), "groups");
    const Value* found = groups != nullptr ? field(*groups, group) : nullptr;
    const Value* limit = found != nullptr ? field(*found, "parallel_tasks") : nullptr;
    const auto* number =
        limit != nullptr ? std::get_if<vemto_lib::cbor::Integer>(&limit->data) : nullptr;
    // ~0ull, all bits set, is returned when the group, its parallel_tasks field or an integer
    // value is missing, so an expectation of 5 then fails.
    return number != nullptr ? number->argument : ~0ull;
}

// A change the daemon has answered is on disk: a daemon killed right after the answer starts
// again with it, even where nothing else would have saved it (the group is paused, so no task
// starts and no pass saves).
TEST(StoredFiles, AnAnsweredChangeSurvivesAKillRightAfterTheAnswer) {
    // Any answer other than Failure passes; a missing answer fails the expectation.
    const auto request = [](Client& client, const Bytes& payload) {
        const auto answer = client.request(payload);
        EXPECT_TRUE(answer && response_kind(*answer) != "Failure")
            << (answer ? response_text(*answer) : "no answer");
    };
    // Pausing the default group keeps tasks from starting, so no pass saves and only the answered
    // change can have reached the disk.
    const auto hold_default_group = [&](Client& client) {
        request(client, pause_request(std::string("default"), false));
    };
    const struct {
        std::string_view kind;
        // Brings task 0 (where there is one) to where the request changes it.
        std::function<void(Client&, const DaemonHome&)> prepare;
        Bytes change;
        // Looks for the change in the restarted daemon.
        std::function<void(Client&)> expect;
    } cases[] = {
        {"Stash",
         [&](Client& client, const DaemonHome& home) {
             hold_default_group(client);
             request(client, add_request("true", home.root()));
         },
         queue_request("Stash", std::vector<std::uint64_t>{0}),
         [](Client& client) {
             EXPECT_EQ(task_status(client.request(status_request()).value(), 0), "Stashed");
         }},
        {"Enqueue",
         [&](Client& client, const DaemonHome& home) {
             hold_default_group(client);
             request(client, add_request("true", home.root(), {.stashed = true}));
         },
         queue_request("Enqueue", std::vector<std::uint64_t>{0}),
         [](Client& client) {
             EXPECT_EQ(task_status(client.request(status_request()).value(), 0), "Queued");
         }},
        {"Parallel", [&](Client& client, const DaemonHome&) { hold_default_group(client); },
         parallel_request("default", 5),
         [](Client& client) {
             EXPECT_EQ(parallel_tasks_of(client.request(group_list_request()).value(), "default"),
                       5u);
         }},
        {"Restart",
         [&](Client& client, const DaemonHome& home) {
             // Task 0 must have run and be Done before the group is paused and the restart request
             // changes its command to "echo again".
             request(client, add_request("echo first", home.root()));
             EXPECT_TRUE(eventually([&] {
                 return task_status(client.request(status_request()).value(), 0) == "Done";
             }));
             hold_default_group(client);
         },
         restart_request({{0, "echo again", "/"}}, false, false),
         [](Client& client) {
             const auto status = client.request(status_request()).value();
             EXPECT_EQ(task_status(status, 0), "Queued");
             EXPECT_EQ(task_field(status, 0, "command"), "echo again");
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.kind);
        // Each case gets its own home. The inner block destroys the killed DaemonProcess before
        // the restarted one starts.
        const DaemonHome home;
        {
            DaemonProcess daemon(home, DaemonProcess::config_arguments(home));
            ASSERT_TRUE(daemon.wait_listening()) << daemon.standard_error();
            auto client = Client::connect(home);
            ASSERT_NE(client, nullptr) << daemon.standard_error();
            test.prepare(*client, home);
            request(*client, test.change);
            // kill_now ends the daemon without a graceful shutdown, so the restarted daemon sees
            // only what was saved before the answer.
            daemon.kill_now();
        }
        DaemonProcess restarted(home, DaemonProcess::config_arguments(home));
        ASSERT_TRUE(restarted.wait_listening()) << restarted.standard_error();
        auto client = Client::connect(home);
        ASSERT_NE(client, nullptr) << restarted.standard_error();
        test.expect(*client);
    }
}

}  // namespace
}  // namespace vemto::e2e
