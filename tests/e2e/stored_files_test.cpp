#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "e2e/support/client.hpp"
#include "e2e/support/daemon.hpp"

namespace vemto::e2e {
namespace {

namespace fs = std::filesystem;
using vemto_test::read_file;

// Starts a daemon in `home`, lets `visit` talk to it, and shuts it down gracefully, so that the
// next start restores what this one saved.
template <typename Visit>
void run_once(const DaemonHome& home, Visit visit,
              const std::map<std::string, std::string>& environment = {}) {
    DaemonProcess daemon(home, DaemonProcess::config_arguments(home), environment);
    ASSERT_TRUE(daemon.wait_listening()) << daemon.standard_error();
    auto client = Client::connect(home);
    ASSERT_NE(client, nullptr) << daemon.standard_error();
    visit(*client);
    ASSERT_TRUE(client->request(shutdown_request("Graceful")));
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.standard_error();
}

// A file outside the daemon's folders that a link inside them points to.
struct FileElsewhere {
    explicit FileElsewhere(const DaemonHome& home) : path(home.root() / "elsewhere") {
        vemto_test::write_file(path, "not the daemon's");
        fs::permissions(path, mode);
    }
    void expect_untouched() const {
        EXPECT_EQ(read_file(path), "not the daemon's");
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, mode);
    }
    static constexpr fs::perms mode = fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read;
    fs::path path;
};

TEST(StoredFiles, ATaskStoredUnderAKeyOtherThanItsIdStaysThereThroughRestarts) {
    DaemonHome home;
    fs::create_directories(home.vemto_directory());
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
            EXPECT_EQ(task_status(*status, 0), "Stashed");
        },
        utc);
}

TEST(StoredFiles, ALinkAtTheTemporaryStateFileIsNotWrittenThrough) {
    DaemonHome home;
    const FileElsewhere elsewhere(home);
    fs::create_directories(home.vemto_directory());
    const auto temporary = home.vemto_directory() / "state.json.partial";
    fs::create_symlink(elsewhere.path, temporary);

    DaemonProcess daemon(home, DaemonProcess::config_arguments(home));
    ASSERT_TRUE(daemon.wait_listening()) << daemon.standard_error();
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
    fs::rename(home.state_file(), kept);
    fs::create_symlink(kept, home.state_file());
    const std::string saved = read_file(kept);

    run_once(home, [&](Client& client) {
        const auto status = client.request(status_request());
        ASSERT_TRUE(status);
        EXPECT_EQ(task_status(*status, 0), "Stashed");
    });
    EXPECT_EQ(fs::symlink_status(home.state_file()).type(), fs::file_type::regular);
    EXPECT_EQ(read_file(kept), saved);
}

// Left at the log names by an earlier run or by hand: a link, and a longer file readable by all.
TEST(StoredFiles, ATaskRunsIntoANewLogWhateverStoodAtItsName) {
    DaemonHome home;
    const FileElsewhere elsewhere(home);
    fs::create_directories(home.task_log(0).parent_path());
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
    ASSERT_EQ(::mkfifo(home.state_file().c_str(), 0600), 0);

    DaemonProcess daemon(home, DaemonProcess::config_arguments(home));
    ASSERT_TRUE(daemon.wait_listening()) << daemon.standard_error();
    EXPECT_TRUE(daemon.wait_for_log("not a regular file")) << daemon.standard_error();
    EXPECT_TRUE(fs::is_regular_file(home.state_file()));
    bool kept_aside = false;
    for (const auto& entry : fs::directory_iterator(home.vemto_directory())) {
        kept_aside =
            kept_aside || (entry.path().filename().native().starts_with("state.json.corrupt-") &&
                           entry.symlink_status().type() == fs::file_type::fifo);
    }
    EXPECT_TRUE(kept_aside);
}

}  // namespace
}  // namespace vemto::e2e
