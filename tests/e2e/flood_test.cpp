// Floods of unauthenticated connections against the real daemon.
#include "e2e/support/flood.hpp"
#include "e2e/support/process_readings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <utility>

#include "e2e/running_daemon.hpp"
#include "network/handshake_slots.hpp"
#include "support/temp_dir.hpp"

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

// Four times as many silent connections from 127.0.0.1 as there are places.
std::shared_ptr<SilentConnections> silent_flood(const DaemonHome& home) {
    auto flood = std::make_shared<SilentConnections>();
    EXPECT_TRUE(flood->open(home.port(), 4 * vemto::daemon::network::max_pending_handshakes));
    return flood;
}

// A client that has completed TLS and waits before it sends its secret keeps its place while a
// flood makes the daemon displace more connections than there are places.
TEST(HandshakeFlood, AClientThatTakesItsTimeKeepsItsPlace) {
    using vemto::daemon::network::max_pending_handshakes;
    const std::string displaced =
        "Closed a client that had not completed the handshake to make room for a new one.";
    const struct {
        const char* flood;
        const char* client_address;
        // Starts the flood, which lasts as long as what it returns.
        std::function<std::shared_ptr<void>(const DaemonHome&)> start;
    } cases[] = {
        // The silent connections take every place whatever pace the attackers reach on a busy
        // machine; the attackers' refused connections then come and go among them.
        {"silent connections and wrong secrets from the client's own address", "127.0.0.1",
         [](const DaemonHome& home) {
             auto silent = silent_flood(home);
             auto wrong_secrets = std::make_shared<WrongSecretFlood>(home, 8);
             return std::make_shared<std::pair<std::shared_ptr<SilentConnections>,
                                               std::shared_ptr<WrongSecretFlood>>>(
                 std::move(silent), std::move(wrong_secrets));
         }},
        {"silent connections from another address", "127.0.0.2",
         [](const DaemonHome& home) { return silent_flood(home); }},
    };
    raise_descriptor_limit();
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.flood);
        RunningDaemon daemon;
        Client client(daemon.home, Client::Nagle::off,
                      asio::ip::make_address(test_case.client_address));
        ASSERT_TRUE(client.tls_connected());

        const auto flood = test_case.start(daemon.home);
        // As many displacements as there are places: the places turn over while the client,
        // which must still send its secret within its own handshake deadline, keeps its own.
        EXPECT_TRUE(eventually(
            [&] { return daemon.process.times_logged(displaced) >= max_pending_handshakes; }));
        ASSERT_TRUE(client.send_frame(bytes_of(vemto_test::read_file(daemon.home.secret_file()))));
        EXPECT_EQ(client.receive_frame(), bytes_of("0.32.0"));
        const auto status = client.request(status_request());
        ASSERT_TRUE(status) << daemon.process.standard_error().substr(0, 4000);
        EXPECT_EQ(response_kind(*status), "Status");
        // And a new client gets through while the flood goes on.
        auto newcomer = daemon.connect();
        ASSERT_NE(newcomer, nullptr);
        EXPECT_TRUE(newcomer->request(status_request()));
    }
}

}  // namespace
}  // namespace vemto::e2e
