// A flood of connections that never begin the handshake, against the real daemon.
#include "e2e/support/flood.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "e2e/running_daemon.hpp"
#include "network/handshake_slots.hpp"

namespace vemto::e2e {
namespace {

constexpr std::size_t flood_size = 1000;

TEST(HandshakeFlood, NewClientsGetThroughWhileSilentOnesHoldEverySlot) {
    using vemto::daemon::network::max_pending_handshakes;
    raise_descriptor_limit();
    RunningDaemon daemon;
    auto client = daemon.connect();
    ASSERT_NE(client, nullptr);
    const pid_t pid = daemon.process.pid();
    const std::size_t sockets_before = open_sockets(pid);
    const auto idle = resident_bytes(pid);

    SilentConnections flood;
    ASSERT_TRUE(flood.open(daemon.home.port(), flood_size));
    EXPECT_TRUE(eventually([&] {
        return open_sockets(pid) >= sockets_before + max_pending_handshakes;
    })) << open_sockets(pid);
    // A new client displaces a silent one instead of waiting for one to reach its deadline.
    auto newcomer = daemon.connect();
    ASSERT_NE(newcomer, nullptr);
    EXPECT_EQ(daemon.process.standard_error().find("Client didn't complete the handshake within"),
              std::string::npos);
    EXPECT_TRUE(daemon.process.wait_for_log(
        "Closed a client that had not completed the handshake to make room for a new one."));
    std::size_t most_sockets = 0;
    for (int request = 0; request < 20; ++request) {
        for (Client* served : {client.get(), newcomer.get()}) {
            const auto status = served->request(status_request());
            ASSERT_TRUE(status) << daemon.process.standard_error();
            EXPECT_EQ(response_kind(*status), "Status");
        }
        most_sockets = std::max(most_sockets, open_sockets(pid));
    }
    // Beyond the slots: the newcomer, and the one displaced connection that may still be ending.
    EXPECT_LE(most_sockets, sockets_before + 2 + max_pending_handshakes);
    const auto during = resident_bytes(pid);

    newcomer.reset();
    flood.close_all();
    EXPECT_TRUE(eventually([&] { return open_sockets(pid) == sockets_before; }))
        << open_sockets(pid);
    const auto status = client->request(status_request());
    ASSERT_TRUE(status);
    EXPECT_EQ(response_kind(*status), "Status");
    // The daemon gives memory back a moment after the flood; the figure is reported, not checked.
    const std::size_t halfway = (idle.value_or(0) + during.value_or(0)) / 2;
    eventually([&] { return resident_bytes(pid).value_or(0) < halfway; }, std::chrono::seconds(2));
    const auto after = resident_bytes(pid);

    std::cout << "resident set: idle " << mebibytes(idle) << ", with " << flood_size
              << " silent connections " << mebibytes(during) << ", after they closed "
              << mebibytes(after) << "\n";
}

}  // namespace
}  // namespace vemto::e2e
