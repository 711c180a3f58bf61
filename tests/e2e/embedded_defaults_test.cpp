#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>

#include "e2e/running_daemon.hpp"
#include "support/process_fixtures.hpp"

// These tests run the daemon on its default port; the suite runs them one at a time, but another
// checkout's daemon on the same machine may hold that port at any moment.
namespace vemto::e2e {
namespace {

using test::process_ended;
using vemto_test::read_file;

// The README's first command, as a new user runs it: no configuration file, the defaults.
class EmbeddedDefaults : public testing::Test {
  protected:
    void SetUp() override {
        if (listening_on(DaemonHome::default_port)) {
            GTEST_SKIP() << "something else listens on the default port";
        }
    }

    // `bash scripts/run-daemon ARGUMENTS`, building into the build folder of this suite.
    DaemonProcess run_daemon_script(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VEMTO_SOURCE_DIR "/scripts/run-daemon");
        return DaemonProcess(home, "/bin/bash", std::move(arguments),
                             {{"VEMTO_BUILD_DIR", VEMTO_BUILD_DIR}});
    }

    std::filesystem::path written_configuration() const {
        return home.root() / "home" / ".config" / "vemto" / "vemto.yml";
    }

    std::optional<pid_t> pid_in_file() const {
        const std::string text = read_file(home.pid_file());
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return std::stoi(text);
    }

    // Waits until this home's pid file names a process that itself listens on the default port,
    // and gives that pid in `own`; `starting` tells whether such a daemon may still come. Skips
    // the test when the daemon could not listen because another process holds the port, and
    // fails it otherwise. `errors_of` writes the daemon's standard error.
    void await_own_daemon(const std::function<bool()>& starting, const DaemonProcess& errors_of,
                          std::chrono::milliseconds timeout, std::optional<pid_t>& own) {
        own.reset();
        eventually(
            [&] {
                const auto pid = pid_in_file();
                if (pid && process_listens_on(*pid, DaemonHome::default_port)) {
                    own = pid;
                    return true;
                }
                return !starting();
            },
            timeout);
        if (own) {
            return;
        }
        const std::string errors = errors_of.standard_error();
        if (errors.find("Address already in use") != std::string::npos ||
            listening_on(DaemonHome::default_port)) {
            GTEST_SKIP() << "another process holds port " << DaemonHome::default_port << ": "
                         << errors;
        }
        FAIL() << "the daemon did not listen: " << errors;
    }

    void expect_a_status_answer() {
        auto client = Client::connect(home);
        ASSERT_NE(client, nullptr);
        const auto status = client->request(status_request());
        ASSERT_TRUE(status);
        EXPECT_EQ(response_kind(*status), "Status");
    }

    DaemonHome home{DaemonHome::EmbeddedDefaults{}};
};

// The script installs (nothing, on a prepared machine) and builds (nothing new) before the daemon
// starts: the wait covers both.
constexpr auto script_start = 90s;

TEST_F(EmbeddedDefaults, TheRunDaemonScriptServesClientsUntilSigterm) {
    DaemonProcess daemon = run_daemon_script({});
    std::optional<pid_t> own;
    // The script ends by running the daemon in its own place.
    await_own_daemon([&] { return !daemon.wait_exit(0ms); }, daemon, script_start, own);
    if (!own) {
        return;
    }
    EXPECT_EQ(*own, daemon.pid());
    EXPECT_NE(read_file(written_configuration()).find("6924"), std::string::npos);
    expect_a_status_answer();
    ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.standard_error();
}

TEST_F(EmbeddedDefaults, TheRunDaemonScriptInTheBackgroundLeavesACopyThatAShutdownEnds) {
    DaemonProcess starter = run_daemon_script({"-d"});
    ASSERT_EQ(starter.wait_exit(script_start), 0) << starter.standard_error();
    EXPECT_NE(starter.standard_output().find("Vemtod is now running in the background"),
              std::string::npos);
    // The copy is no child of this test: whatever happens below, it must not outlive the test.
    std::optional<pid_t> named;
    struct KilledAtTheEnd {
        const std::optional<pid_t>& pid;
        ~KilledAtTheEnd() {
            if (pid) {
                ::kill(*pid, SIGKILL);
            }
        }
    } end_the_copy{named};
    std::optional<pid_t> own;
    // The copy writes its errors where the starter did.
    await_own_daemon(
        [&] {
            named = pid_in_file();
            return !named || !process_ended(*named);
        },
        starter, script_start, own);
    if (!own) {
        return;
    }
    const pid_t copy = *own;
    expect_a_status_answer();

    auto client = Client::connect(home);
    ASSERT_NE(client, nullptr);
    const auto answer = client->request(shutdown_request("Graceful"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(response_kind(*answer), "Success");
    EXPECT_TRUE(eventually([&] { return process_ended(copy); }));
    EXPECT_FALSE(std::filesystem::exists(home.pid_file()));
}

TEST_F(EmbeddedDefaults, WithoutAConfigurationFileTheDefaultOneIsWrittenOnce) {
    const auto& data = home.vemto_directory();
    std::optional<pid_t> own;
    {
        DaemonProcess first(home, {});
        await_own_daemon([&] { return !first.wait_exit(0ms); }, first, 10s, own);
        if (!own) {
            return;
        }
        EXPECT_TRUE(std::filesystem::exists(data / "state.json"));
    }
    const std::string configuration = read_file(written_configuration());
    EXPECT_NE(configuration.find("6924"), std::string::npos) << configuration;
    for (const char* name : {"certs/daemon.cert", "certs/daemon.key", "shared_secret"}) {
        EXPECT_TRUE(std::filesystem::exists(data / name)) << name;
    }

    std::filesystem::last_write_time(written_configuration(), std::filesystem::file_time_type());
    {
        DaemonProcess second(home, {});
        // The first one's pid file is still there: it was killed.
        await_own_daemon([&] { return !second.wait_exit(0ms); }, second, 10s, own);
        if (!own) {
            return;
        }
        EXPECT_EQ(*own, second.pid());
    }
    EXPECT_EQ(read_file(written_configuration()), configuration);
    EXPECT_EQ(std::filesystem::last_write_time(written_configuration()),
              std::filesystem::file_time_type());
}

}  // namespace
}  // namespace vemto::e2e
