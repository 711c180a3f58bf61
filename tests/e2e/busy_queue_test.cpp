#include "e2e/support/busy_queue.hpp"

#include <gtest/gtest.h>

#include <string>

#include "e2e/running_daemon.hpp"
#include "e2e/support/group_log_requests.hpp"

// Clients that keep adding tasks that end at once keep the TaskHandler busy: every Add and every
// ended task asks for the next pass at once. The listener shares the TaskHandler's thread, and a
// new client must still get in.
namespace vemto::e2e {
namespace {

// Ends a run in which a client is never let in; a client that gets in takes a fraction of that.
constexpr auto hung_client = std::chrono::seconds(40);

struct BusyQueueCase {
    const char* name;
    // 0 is no limit: a pass starts one queued task after the other, and the clients queue them
    // faster than it starts them.
    std::uint64_t parallel_tasks;
};

class BusyQueue : public testing::TestWithParam<BusyQueueCase> {};

TEST_P(BusyQueue, NewClientsGetInWhileEightClientsKeepAddingTasksThatRun) {
    RunningDaemon daemon;
    auto admin = daemon.connect();
    ASSERT_NE(admin, nullptr);
    const auto adjusted = admin->request(parallel_request("default", GetParam().parallel_tasks));
    ASSERT_TRUE(adjusted);
    ASSERT_EQ(response_kind(*adjusted), "Success");

    Adders adders(daemon.home, 8, "true");
    ASSERT_TRUE(adders.all_connected());
    // The queue runs what they add: the first task has been started and has ended.
    daemon.wait_until_done(*admin, 0);

    for (int attempt = 1; attempt <= 5; ++attempt) {
        NewClientAttempt newcomer(daemon.home);
        const auto got_in = newcomer.wait(hung_client);
        if (!got_in) {
            ADD_FAILURE() << "new client " << attempt << " still not in after "
                          << hung_client.count() << " s; " << adders.added() << " tasks added";
            // Its handshake ends with the daemon.
            daemon.process.kill_now();
            newcomer.wait(hung_client);
            break;
        }
        EXPECT_TRUE(*got_in) << "new client " << attempt;
    }
    EXPECT_FALSE(adders.any_failed()) << daemon.process.standard_error();
}

INSTANTIATE_TEST_SUITE_P(Groups, BusyQueue,
                         testing::Values(BusyQueueCase{"EightAtATime", 8},
                                         BusyQueueCase{"NoLimit", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemto::e2e
