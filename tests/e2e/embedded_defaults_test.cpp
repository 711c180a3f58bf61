#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "e2e/running_daemon.hpp"

// These tests run the daemon on its default port; the suite runs them one at a time.
namespace vemto::e2e {
namespace {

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
    ASSERT_TRUE(daemon.wait_listening(script_start)) << daemon.standard_error();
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
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home.pid_file()); }));
    const pid_t copy = std::stoi(read_file(home.pid_file()));
    // The copy is no child of this test: whatever happens below, it must not outlive the test.
    struct KilledAtTheEnd {
        pid_t pid;
        ~KilledAtTheEnd() { ::kill(pid, SIGKILL); }
    } end_the_copy{copy};
    ASSERT_TRUE(eventually([&] { return listening_on(DaemonHome::default_port); }))
        << starter.standard_error();
    expect_a_status_answer();

    auto client = Client::connect(home);
    ASSERT_NE(client, nullptr);
    const auto answer = client->request(shutdown_request("Graceful"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(response_kind(*answer), "Success");
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(home.pid_file()); }));
    EXPECT_TRUE(eventually([&] { return !listening_on(DaemonHome::default_port); }));
}

TEST_F(EmbeddedDefaults, WithoutAConfigurationFileTheDefaultOneIsWrittenOnce) {
    const auto& data = home.vemto_directory();
    {
        DaemonProcess first(home, {});
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(data / "state.json"); }))
            << first.standard_error();
    }
    const std::string configuration = read_file(written_configuration());
    EXPECT_NE(configuration.find("6924"), std::string::npos) << configuration;
    for (const char* name : {"certs/daemon.cert", "certs/daemon.key", "shared_secret"}) {
        EXPECT_TRUE(std::filesystem::exists(data / name)) << name;
    }

    std::filesystem::last_write_time(written_configuration(), std::filesystem::file_time_type());
    {
        DaemonProcess second(home, {});
        EXPECT_TRUE(eventually([&] {
            return std::filesystem::exists(home.pid_file()) &&
                   read_file(home.pid_file()) == std::to_string(second.pid());
        })) << second.standard_error();
    }
    EXPECT_EQ(read_file(written_configuration()), configuration);
    EXPECT_EQ(std::filesystem::last_write_time(written_configuration()),
              std::filesystem::file_time_type());
}

}  // namespace
}  // namespace vemto::e2e
