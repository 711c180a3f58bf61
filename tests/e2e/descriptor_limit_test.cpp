#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>

#include "e2e/running_daemon.hpp"
#include "e2e/support/busy_queue.hpp"
#include "e2e/support/flood.hpp"
#include "e2e/support/group_log_requests.hpp"
#include "e2e/support/held_lock.hpp"

// A daemon started under a low limit of open files: it raises its own limit as far as it may,
// gives its tasks the limit it was started with, and when tasks take every descriptor it can
// spare, the rest wait in the queue while clients still get in.
namespace vemto::e2e {
namespace {

using vemto_lib::cbor::Value;

const std::filesystem::path prlimit = "/usr/bin/prlimit";

std::vector<std::string> limited_to(rlim_t soft, rlim_t hard) {
    return {prlimit.string(), "--nofile=" + std::to_string(soft) + ":" + std::to_string(hard),
            "--"};
}

// The soft and hard limits of open files of a process, as /proc shows them.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.starts_with("Max open files")) {
            std::istringstream words(line.substr(std::string_view("Max open files").size()));
            std::pair<std::string, std::string> soft_and_hard;
            words >> soft_and_hard.first >> soft_and_hard.second;
            return soft_and_hard;
        }
    }
    return {};
}

TEST(DescriptorLimit, TheDaemonTakesItsHardLimitAndItsTasksGetTheLimitItWasStartedWith) {
    ASSERT_TRUE(std::filesystem::exists(prlimit));
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    constexpr rlim_t started_with = 64;
    if (own.rlim_max <= started_with) {
        GTEST_SKIP() << "the hard limit of open files is " << own.rlim_max;
    }
    RunningDaemon daemon({}, {}, limited_to(started_with, own.rlim_max));
    auto client = daemon.connect();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->request(add_request("ulimit -S -n; ulimit -H -n", daemon.home.root())));
    const Value status = daemon.wait_until_done(*client, 0);
    EXPECT_EQ(task_result(status, 0), "Success");

    const std::string hard = std::to_string(own.rlim_max);
    EXPECT_EQ(open_file_limits(daemon.process.pid()), std::pair(hard, hard));
    EXPECT_EQ(vemto_test::read_file(daemon.home.task_log(0)),
              std::to_string(started_with) + "\n" + hard + "\n");
}

// A daemon under a limit of open files it cannot raise, in a group without a limit, whose tasks
// wait for the test to let go of a lock.
struct DaemonUnderALimit {
    explicit DaemonUnderALimit(rlim_t limit) : daemon({}, {}, limited_to(limit, limit)) {
        client = daemon.connect();
        EXPECT_NE(client, nullptr);
        const auto unlimited =
            client ? client->request(parallel_request("default", 0)) : std::nullopt;
        EXPECT_TRUE(unlimited && response_kind(*unlimited) == "Success");
        EXPECT_TRUE(go.held());
    }

    // The kind and text of the answer to an Add of a task that waits for the lock, after it has
    // written `output` when one is given.
    std::string add_waiting_task(std::string_view output = {}) {
        const auto added =
            client->request(add_request(go.waiting_command(output), daemon.home.root()));
        return added ? response_kind(*added) + " " + response_text(*added) : "no answer";
    }
    // Whether tasks `first` to `end - 1` all show `status`, once they do.
    bool wait_until_all(Client& asking, std::uint64_t first, std::uint64_t end,
                        const std::string& status) {
        const bool reached = eventually([&] {
            const auto answer = asking.request(status_request());
            return answer && std::ranges::all_of(std::views::iota(first, end), [&](auto task) {
                       return task_status(*answer, task) == status;
                   });
        });
        EXPECT_TRUE(reached) << "tasks " << first << " to " << end - 1 << " not all " << status
                             << "\n"
                             << daemon.process.standard_error();
        return reached;
    }

    RunningDaemon daemon;
    std::unique_ptr<Client> client;
    HeldLock go{daemon.home.root() / "go"};
};

// Each task holds a descriptor of the daemon's while it runs; under a limit of 64, the daemon
// has fewer to spare than there are tasks.
TEST(DescriptorLimit, TasksBeyondTheFreeDescriptorsWaitQueuedWhileClientsGetIn) {
    ASSERT_TRUE(std::filesystem::exists(prlimit));
    constexpr std::uint64_t tasks = 80;
    DaemonUnderALimit limited(64);
    ASSERT_NE(limited.client, nullptr);
    for (std::uint64_t task = 0; task < tasks; ++task) {
        ASSERT_EQ(limited.add_waiting_task(), "AddedTask ") << task;
    }
    auto& daemon = limited.daemon;
    ASSERT_TRUE(daemon.process.wait_for_log("Too few file descriptors free to start task"))
        << daemon.process.standard_error();

    // Nothing has ended yet, so the shortage lasts while a new client comes in.
    auto newcomer = daemon.connect();
    ASSERT_NE(newcomer, nullptr);
    const auto during = newcomer->request(status_request());
    ASSERT_TRUE(during);
    std::map<std::string, int> counted;
    for (std::uint64_t task = 0; task < tasks; ++task) {
        ++counted[task_status(*during, task)];
    }
    EXPECT_GT(counted["Running"], 0);
    EXPECT_GT(counted["Queued"], 0);
    EXPECT_EQ(counted["Running"] + counted["Queued"], static_cast<int>(tasks));

    limited.go.release();
    ASSERT_TRUE(limited.wait_until_all(*newcomer, 0, tasks, "Done"));
    const auto after = newcomer->request(status_request());
    ASSERT_TRUE(after);
    for (std::uint64_t task = 0; task < tasks; ++task) {
        EXPECT_EQ(task_result(*after, task), "Success") << task;
    }
    EXPECT_FALSE(daemon.process.wait_exit(0ms)) << daemon.process.standard_error();
}

// Under a limit it cannot raise, the daemon keeps what its saves and task starts need from
// clients that would take every descriptor: running tasks, their followers, connections that
// never begin TLS and a flood of clients that complete their handshake and stay. Newcomers wait
// once the clients hold their share, every change is saved, and new tasks still start.
TEST(DescriptorLimit, ClientsThatTakeEveryDescriptorTheyMayLeaveSavesAndTaskStartsTheirs) {
    ASSERT_TRUE(std::filesystem::exists(prlimit));
    raise_descriptor_limit();
    DaemonUnderALimit limited(256);
    ASSERT_NE(limited.client, nullptr);
    auto& daemon = limited.daemon;
    constexpr std::uint64_t first_tasks = 40;
    for (std::uint64_t task = 0; task < first_tasks; ++task) {
        ASSERT_EQ(limited.add_waiting_task(), "AddedTask ") << task;
    }
    ASSERT_TRUE(limited.wait_until_all(*limited.client, 0, first_tasks, "Running"));

    std::vector<std::unique_ptr<Client>> followers;
    for (std::uint64_t task = 0; task < 10; ++task) {
        followers.push_back(daemon.connect());
        ASSERT_NE(followers.back(), nullptr);
        ASSERT_TRUE(followers.back()->send_frame(stream_request(task, std::nullopt)));
    }
    SilentConnections silent;
    ASSERT_TRUE(silent.open(daemon.home.port(), 20));
    HandshakenClientFlood flood(daemon.home);
    ASSERT_TRUE(daemon.process.wait_for_log("No room for another client"))
        << daemon.process.standard_error();
    EXPECT_GT(flood.connected(), 0u);

    // Clients hold all they may, and the tasks added meanwhile start.
    constexpr std::uint64_t tasks = first_tasks + 20;
    for (std::uint64_t task = first_tasks; task < tasks; ++task) {
        EXPECT_EQ(limited.add_waiting_task(), "AddedTask ") << task;
    }
    EXPECT_TRUE(limited.wait_until_all(*limited.client, first_tasks, tasks, "Running"));
    limited.go.release();
    ASSERT_TRUE(limited.wait_until_all(*limited.client, 0, tasks, "Done"));
    const auto after = limited.client->request(status_request());
    ASSERT_TRUE(after);
    for (std::uint64_t task = 0; task < tasks; ++task) {
        EXPECT_EQ(task_result(*after, task), "Success") << task;
    }
    EXPECT_FALSE(daemon.process.wait_exit(0ms)) << daemon.process.standard_error();
    EXPECT_EQ(daemon.process.standard_error().find("Failed to save state"), std::string::npos)
        << daemon.process.standard_error();

    // Once the clients leave, a new one gets in.
    flood.stop();
    followers.clear();
    silent.close_all();
    NewClientAttempt newcomer(daemon.home);
    EXPECT_EQ(newcomer.wait(hung_run_deadline), true) << daemon.process.standard_error();
}

// Under a limit of 256, clients that come and go while a task runs: half ask Status, half follow
// the task's log and leave with its first answer. Each one that leaves makes room for the next, so
// none is turned away or cut off, and the daemon has no shortage of room to speak of.
TEST(DescriptorLimit, ClientsThatComeAndGoAreAllServed) {
    ASSERT_TRUE(std::filesystem::exists(prlimit));
    constexpr std::size_t clients = 1000;
    DaemonUnderALimit limited(256);
    ASSERT_NE(limited.client, nullptr);
    auto& daemon = limited.daemon;
    ASSERT_EQ(limited.add_waiting_task("started"), "AddedTask ");
    ASSERT_TRUE(eventually([&] {
        return vemto_test::read_file(daemon.home.task_log(0)) == "started\n";
    })) << daemon.process.standard_error();

    const ShortClientsOutcome outcome = come_and_go(daemon.home, 8, clients, 0);
    EXPECT_EQ(outcome.served, clients) << outcome.not_let_in << " not let in, "
                                       << outcome.unanswered << " let in but not answered";
    EXPECT_LE(daemon.process.times_logged("No room for another client"), 2u);
    EXPECT_FALSE(daemon.process.wait_exit(0ms)) << daemon.process.standard_error();
}

// Under a low limit, connections from one address that each send one byte and nothing more, and
// come back as soon as the daemon closes them, outnumber the clients the daemon takes in. They
// give way to one another, and a client from another address is served at once, every time.
TEST(DescriptorLimit, OneByteConnectionsFromOneAddressLeaveRoomForAClientFromAnother) {
    ASSERT_TRUE(std::filesystem::exists(prlimit));
    const struct {
        rlim_t limit;
        std::size_t connections;
    } cases[] = {{64, 30}, {256, 100}};
    const auto client_address = asio::ip::make_address("127.0.0.2");
    // A client that waits for room until one of the flood's connections reaches its handshake
    // deadline is not served at once, however fast the machine: each try must be answered while
    // no connection has reached it.
    const std::string deadline_reached = "Client didn't complete the handshake within";
    for (const auto& test_case : cases) {
        SCOPED_TRACE("limit " + std::to_string(test_case.limit));
        RunningDaemon daemon({}, {}, limited_to(test_case.limit, test_case.limit));
        OneByteFlood flood(daemon.home.port(), test_case.connections);
        // Once the flood's connections displace one another, it holds all it can.
        EXPECT_TRUE(daemon.process.wait_for_log(
            "Closed a client that had not completed the handshake to make room for a new one."))
            << daemon.process.standard_error();
        for (int attempt = 0; attempt < 12; ++attempt) {
            ASSERT_TRUE(status_from_new_client(daemon.home, client_address, hung_run_deadline))
                << "try " << attempt;
            ASSERT_EQ(daemon.process.times_logged(deadline_reached), 0u)
                << "try " << attempt << "; the daemon closed the flood's connections "
                << flood.reconnections() << " times";
        }
        flood.stop();
        EXPECT_FALSE(daemon.process.wait_exit(0ms)) << daemon.process.standard_error();
    }
}

}  // namespace
}  // namespace vemto::e2e
