// A flood of connections that never begin the handshake, against the real daemon.
#include "e2e/support/flood.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "e2e/running_daemon.hpp"
#include "network/handshake_slots.hpp"

namespace vemto::e2e {
namespace {

constexpr std::size_t flood_size = 1000;

std::string mebibytes(std::optional<std::size_t> bytes) {
    return bytes ? fmt::format("{:.1f} MiB", static_cast<double>(*bytes) / (1024 * 1024)) : "gone";
}

TEST(HandshakeFlood, WaitsInTheBacklogBeyondTheBoundWhileAnAuthenticatedClientIsServed) {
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
    std::size_t most_sockets = 0;
    for (int request = 0; request < 20; ++request) {
        const auto status = client->request(status_request());
        ASSERT_TRUE(status) << daemon.process.standard_error();
        EXPECT_EQ(response_kind(*status), "Status");
        most_sockets = std::max(most_sockets, open_sockets(pid));
    }
    EXPECT_LE(most_sockets, sockets_before + max_pending_handshakes);
    const auto during = resident_bytes(pid);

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
