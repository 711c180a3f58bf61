/*
 * Starts real daemon processes in their own home directories and checks their life cycle from
 * outside. The checks cover first-start files, the secret handshake, answers to malformed frames,
 * running added tasks, refusals, state restored after a kill, pid-file and port conflicts, and
 * shutdown. Each test connects through Client, reads the daemon's files and standard error, and
 * samples its memory where a bound is asserted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "e2e/running_daemon.hpp"
#include "e2e/support/process_readings.hpp"

namespace vemto::e2e {
namespace {

using vemto_test::read_file;

// Reads task_id from an AddedTask body. ~0ull (all bits set) is returned when the field is missing
// or not an integer, so a wrong answer never equals the small ids expected here.
std::uint64_t added_task_id(const vemto_lib::cbor::Value& response) {
    const auto* id = field(response_body(response), "task_id");
    const auto* integer =
        id != nullptr ? std::get_if<vemto_lib::cbor::Integer>(&id->data) : nullptr;
    return integer != nullptr ? integer->argument : ~0ull;
}

TEST(Daemon, FirstStartCreatesItsFilesAndAnswersTheHandshakeWithTheProtocolVersion) {
    RunningDaemon daemon;
    for (const auto& path : {daemon.home.certificate(), daemon.home.key(),
                             daemon.home.secret_file(), daemon.home.state_file()}) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    struct stat key_status {};
    ASSERT_EQ(::stat(daemon.home.key().c_str(), &key_status), 0);
    // Only the owner may read and write the key.
    EXPECT_EQ(key_status.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(daemon.home.secret_file()).size(), 512u);
    // The pid file holds the pid as bare decimal text, with no newline.
    EXPECT_EQ(read_file(daemon.home.pid_file()), std::to_string(daemon.process.pid()));

    auto client = daemon.connect();
    auto status = client->request(status_request());
    ASSERT_TRUE(status);
    EXPECT_EQ(response_kind(*status), "Status");
    const auto* groups = field(response_body(*status), "groups");
    ASSERT_NE(groups, nullptr);
    EXPECT_NE(field(*groups, "default"), nullptr);
}

TEST(Daemon, AWrongSecretGetsNoReplyAndTheConnectionCloses) {
    RunningDaemon daemon;
    const std::string secret = read_file(daemon.home.secret_file());
    // The three wrong secrets are unrelated text, the right secret plus a newline, and the right
    // secret missing its first byte. All are refused, so only an exact match passes.
    for (const std::string& wrong : {std::string("hello"), secret + "\n", secret.substr(1)}) {
        Client client(daemon.home);
        ASSERT_TRUE(client.tls_connected());
        ASSERT_TRUE(client.send_frame(bytes_of(wrong)));
        EXPECT_TRUE(client.closed_without_reply(5s));
    }
    // "hello" is 5 bytes, so its log line carries that length.
    EXPECT_TRUE(daemon.process.wait_for_log("Received invalid secret of 5 bytes."));
    EXPECT_TRUE(daemon.process.wait_for_log("Received invalid secret"));
    // The daemon still serves the right secret.
    EXPECT_NE(daemon.connect(), nullptr);
}

TEST(Daemon, AClientThatNeverSendsIsDroppedAfterTheHandshakeDeadline) {
    RunningDaemon daemon;
    Client silent(daemon.home);
    // The silent client completes TLS but never sends its secret.
    ASSERT_TRUE(silent.tls_connected());
    // Others are served meanwhile.
    auto other = daemon.connect();
    // Another client is served while the silent one waits.
    EXPECT_TRUE(other->request(status_request()));
    // 13 seconds leaves room past the 10-second deadline named in the log.
    EXPECT_TRUE(silent.closed_without_reply(13s));
    EXPECT_TRUE(daemon.process.wait_for_log("Client didn't complete the handshake within 10s."));
}

TEST(Daemon, FramesThatAreNoRequestsEndTheConnectionAsTheMessageLoopSays) {
    RunningDaemon daemon;
    {
        auto client = daemon.connect();
        // A map announcing one entry whose key text is cut short.
        ASSERT_TRUE(client->send_frame(Bytes{0xA1, 0x63, 'A', 'd'}));
        // A frame that fails to decode still gets a Failure answer before the connection closes.
        auto answer = client->receive_frame();
        ASSERT_TRUE(answer);
        auto decoded = decode_answer(*answer);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(response_kind(*decoded), "Failure");
        EXPECT_TRUE(response_text(*decoded).starts_with("Failed to deserialize message: "));
        EXPECT_TRUE(client->closed_without_reply());
    }
    // These payloads get no answer at all before the connection closes, unlike the cut-short map
    // above.
    for (const Bytes& payload : {Bytes{0x67, 'U', 'n', 'k', 'n', 'o', 'w', 'n'}, Bytes{}}) {
        auto client = daemon.connect();
        ASSERT_TRUE(client->send_frame(payload));
        EXPECT_TRUE(client->closed_without_reply());
    }
    // Requests in a row on one connection get their answers in order.
    auto client = daemon.connect();
    EXPECT_EQ(response_kind(*client->request(status_request())), "Status");
    // A request built by hand and sent between two status requests on the same connection.
    const Bytes group_list{0xA1, 0x65, 'G', 'r', 'o', 'u', 'p', 0x64, 'L', 'i', 's', 't'};
    auto listed = client->request(group_list);
    ASSERT_TRUE(listed);
    EXPECT_EQ(response_kind(*listed), "Group");
    EXPECT_EQ(response_kind(*client->request(status_request())), "Status");
}

TEST(Daemon, AFrameOfWellFormedCborThatIsNoRequestCostsAboutItsOwnSize) {
    RunningDaemon daemon({}, environment_for_memory_bounds());
    auto client = daemon.connect();
    // An array of four million zeros.
    Bytes payload{0x9A, 0x00, 0x3D, 0x09, 0x00};
    payload.resize(payload.size() + 4'000'000, 0);
    // The peak resident size before and after bounds what handling the frame cost.
    const auto peak_before = peak_resident_bytes(daemon.process.pid());
    ASSERT_TRUE(client->send_frame(payload));
    EXPECT_TRUE(client->closed_without_reply(30s));
    const auto peak_after = peak_resident_bytes(daemon.process.pid());
    ASSERT_TRUE(peak_before && peak_after);
    // A value tree would take some 65 times the frame; the frame itself takes about twice its size
    // while its buffer grows.
    EXPECT_LT(*peak_after - *peak_before, 8 * payload.size());
}

TEST(Daemon, AnAddedTaskRunsToSuccessAndWritesItsLog) {
    // -vv raises the log level so DEBUG lines such as "Received message: " appear.
    RunningDaemon daemon({"-vv"});
    auto client = daemon.connect();
    auto added = client->request(add_request("echo hello from the task", daemon.home.root()));
    ASSERT_TRUE(added);
    ASSERT_EQ(response_kind(*added), "AddedTask") << response_text(*added);
    // Ids start at 0 in a fresh home, and the next add gets 1.
    EXPECT_EQ(added_task_id(*added), 0u);

    auto status = daemon.wait_until_done(*client, 0);
    EXPECT_EQ(task_result(status, 0), "Success");
    EXPECT_EQ(read_file(daemon.home.task_log(0)), "hello from the task\n");

    auto failing = client->request(add_request("exit 3", daemon.home.root()));
    ASSERT_TRUE(failing);
    EXPECT_EQ(added_task_id(*failing), 1u);
    EXPECT_EQ(task_result(daemon.wait_until_done(*client, 1), 1), "Failed");

    // Requests are logged at DEBUG, but never a task's environment.
    EXPECT_TRUE(daemon.process.wait_for_log("Received message: "));
    // The marker must appear nowhere in standard error, not just outside one line.
    EXPECT_EQ(daemon.process.standard_error().find("do-not-log"), std::string::npos);
}

TEST(Daemon, AddIsRefusedForUnknownGroupsAndMissingDependencies) {
    RunningDaemon daemon;
    auto client = daemon.connect();
    auto unknown_group =
        client->request(add_request("true", daemon.home.root(), AddOptions{.group = "nope"}));
    ASSERT_TRUE(unknown_group);
    EXPECT_EQ(response_kind(*unknown_group), "Failure");
    EXPECT_EQ(response_text(*unknown_group),
              "Group nope doesn't exists. Use one of these: [\"default\"]");
    auto missing = client->request(
        add_request("true", daemon.home.root(), AddOptions{.dependencies = {7, 9, 7}}));
    ASSERT_TRUE(missing);
    EXPECT_EQ(response_text(*missing),
              "Unable to setup dependencies : task(s) [7, 9, 7] not found");
    auto status = client->request(status_request());
    ASSERT_TRUE(status);
    // Neither refused add created a task, so id 0 is absent.
    EXPECT_EQ(task_status(*status, 0), "");
}

TEST(Daemon, TheStateIsRestoredAfterARestartWithItsRepairs) {
    DaemonHome home;
    {
        DaemonProcess first(home, DaemonProcess::config_arguments(home));
        ASSERT_TRUE(first.wait_listening()) << first.standard_error();
        auto client = Client::connect(home);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(client->request(add_request("sleep 60", home.root())));
        ASSERT_TRUE(eventually([&] {
            auto status = client->request(status_request());
            return status && task_status(*status, 0) == "Running";
        }));
        // The default group runs one task at a time: this one waits.
        ASSERT_TRUE(client->request(add_request("true", home.root())));
        // Killing at once leaves no clean shutdown: the saved state, with 0 running and 1 queued,
        // and the pid file stay as they were.
        first.kill_now();
    }
    // The killed daemon left its pid file behind; no process holds that id any more.
    ASSERT_TRUE(std::filesystem::exists(home.pid_file()));

    DaemonProcess second(home, DaemonProcess::config_arguments(home));
    ASSERT_TRUE(second.wait_listening()) << second.standard_error();
    auto client = Client::connect(home);
    ASSERT_NE(client, nullptr) << second.standard_error();
    auto status = client->request(status_request());
    ASSERT_TRUE(status);
    // The interrupted task is restored as Done with result Killed, and the waiting one stays
    // queued.
    EXPECT_EQ(task_status(*status, 0), "Done");
    EXPECT_EQ(task_result(*status, 0), "Killed");
    EXPECT_EQ(task_status(*status, 1), "Queued");
    const auto* groups = field(response_body(*status), "groups");
    const auto* default_group = groups != nullptr ? field(*groups, "default") : nullptr;
    ASSERT_NE(default_group, nullptr);
    // The group comes back paused, so the queued task does not start by itself.
    EXPECT_EQ(text_of(*field(*default_group, "status")), "Paused");
}

TEST(Daemon, ASecondDaemonIsRefusedByThePidFile) {
    RunningDaemon daemon;
    DaemonProcess second(daemon.home, DaemonProcess::config_arguments(daemon.home));
    // The second daemon exits with 1 and explains through the pid file.
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_NE(second.standard_error().find("Error: Failed to create pid file."), std::string::npos);
    EXPECT_NE(second.standard_error().find("Pid file already exists and another daemon seems to "
                                           "be running."),
              std::string::npos)
        << second.standard_error();
    // The refused start leaves the first daemon's pid file untouched.
    EXPECT_EQ(read_file(daemon.home.pid_file()), std::to_string(daemon.process.pid()));
}

TEST(Daemon, APortInUseEndsTheDaemonWithTheListenersError) {
    RunningDaemon first;
    // A separate home configured with the first daemon's port.
    DaemonHome second_home(first.home.port());
    DaemonProcess second(second_home, DaemonProcess::config_arguments(second_home));
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_TRUE(second.standard_error().starts_with(
        "Error: Failed to listen on address 127.0.0.1:" + std::to_string(first.home.port()) +
        ". Address already in use (os error 98)"))
        << second.standard_error();
    // The listener fails after start-up: its pid file stays.
    EXPECT_TRUE(std::filesystem::exists(second_home.pid_file()));
}

TEST(Daemon, ShutdownRequestsAreAnsweredAndEndTheProcessWithTheirKindsExitCode) {
    // Each kind gets a fresh daemon with a running task: Graceful must exit 0 and Emergency 1.
    for (const auto& [kind, exit_code] : {std::pair{"Graceful", 0}, std::pair{"Emergency", 1}}) {
        RunningDaemon daemon;
        auto client = daemon.connect();
        ASSERT_TRUE(client->request(add_request("sleep 60", daemon.home.root())));
        auto answer = client->request(shutdown_request(kind));
        ASSERT_TRUE(answer);
        EXPECT_EQ(response_kind(*answer), "Success");
        EXPECT_EQ(response_text(*answer), "Daemon is shutting down");
        EXPECT_EQ(daemon.process.wait_exit(), exit_code) << kind;
        // Both kinds remove the pid file before exiting.
        EXPECT_FALSE(std::filesystem::exists(daemon.home.pid_file()));
    }
}

}  // namespace
}  // namespace vemto::e2e
