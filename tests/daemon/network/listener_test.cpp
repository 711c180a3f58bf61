#include "network/listener.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <deque>
#include <optional>
#include <string_view>

#include "daemon/network/generated_acceptor.hpp"
#include "network/gcc_coroutines.hpp"
#include "support/temp_dir.hpp"

namespace vemto::daemon::network {
namespace {

using vemto_test::TempDir;

TEST(ConnectionSource, IsTheAddressOrForIpv6ItsNetwork) {
    const struct {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},          {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "::ffff:127.0.0.1", true},   {"2001:db8::1", "2001:db8::ffff:2", true},
        {"2001:db8::1", "2001:db8:0:1::1", false},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(connection_source(asio::ip::make_address(test_case.first)) ==
                      connection_source(asio::ip::make_address(test_case.second)),
                  test_case.same)
            << test_case.first << " and " << test_case.second;
    }
}

// Connections in the handshake on a context that the test runs step by step, against TLS 1.2
// clients (with TLS 1.2 the daemon sends nothing after the handshake but the version reply). The
// slots live on a context of their own, which runs only when the test says so; it outlives the
// connections, which give their slots back when they go.
struct Handshakes {
    // How far a client goes in its handshake before it stops.
    enum class Reached { nothing_sent, inside_tls, past_tls, wrong_secret };

    explicit Handshakes(std::size_t places)
        : slots(HandshakeSlots::create(slots_io.get_executor(), places, {})) {
        acceptor = acceptor_with_generated_certificate(directory.path()).value();
    }

    // Accepts a new client's connection and starts the daemon's side of it; the client runs on
    // `client_io`.
    ClientStream& connect(asio::io_context& client_io) {
        auto& client = clients.emplace_back(client_io, client_tls);
        SSL_set_max_proto_version(client.native_handle(), TLS1_2_VERSION);
        asio::ip::tcp::acceptor tcp(io, {asio::ip::make_address("127.0.0.1"), 0});
        client.next_layer().connect(tcp.local_endpoint());
        const auto strand = asio::make_strand(io);
        ClientStream accepted(tcp.accept(), *acceptor);
        accepted_sockets.push_back(accepted.next_layer().native_handle());
        auto cutoff =
            std::make_shared<HandshakeCutoff>(strand, accepted.next_layer().native_handle());
        // The slots outlive `io`: holding the cutoff would keep its strand beyond it.
        const std::weak_ptr<HandshakeCutoff> weak = cutoff;
        auto slot = slots->take({}, {.cut_short =
                                         [this, index = clients.size() - 1, weak] {
                                             cut_short.push_back(index);
                                             if (const auto cutoff = weak.lock()) {
                                                 HandshakeCutoff::cut(
                                                     cutoff, HandshakeCutoff::Cause::displaced);
                                             }
                                         },
                                     .has_unread_bytes =
                                         [weak] {
                                             const auto cutoff = weak.lock();
                                             return cutoff && cutoff->client_bytes_wait();
                                         }});
        ClientSession session = [this](ClientStream&) -> asio::awaitable<vemto_lib::Result<void>> {
            served = true;
            co_return vemto_lib::Result<void>{};
        };
        asio::co_spawn(strand,
                       handle_client_connection({acceptor, std::move(accepted)}, secret, session,
                                                std::move(slot), std::move(cutoff)),
                       asio::detached);
        return client;
    }

    // The client's side: TLS, then `sent_secret` as one frame in one write, if there is one.
    void run_client(ClientStream& client, std::optional<std::string_view> sent_secret) {
        std::vector<std::uint8_t> frame;
        if (sent_secret) {
            frame.assign(8 + sent_secret->size(), 0);
            frame[7] = static_cast<std::uint8_t>(sent_secret->size());
            std::ranges::copy(*sent_secret, frame.begin() + 8);
        }
        bool done = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await client.async_handshake(asio::ssl::stream_base::client,
                                                asio::use_awaitable);
                co_await asio::async_write(client, asio::buffer(frame), asio::use_awaitable);
                done = true;
            },
            asio::detached);
        while (!done && io.run_one() > 0) {
        }
    }

    // A new connection whose client goes as far as `reached`, and the daemon with it.
    void open(Reached reached) {
        if (reached == Reached::inside_tls) {
            // Its client never runs again after its first message: the daemon's answer waits.
            auto& client = connect(stalled_io);
            client.async_handshake(asio::ssl::stream_base::client, [](std::error_code) {});
            run_ready(stalled_io);
            while (client.next_layer().available() == 0 && io.run_one() > 0) {
            }
            return;
        }
        auto& client = connect(io);
        if (reached == Reached::past_tls) {
            run_client(client, std::nullopt);
        } else if (reached == Reached::wrong_secret) {
            run_client(client, "wrong!");
        }
        run_ready(io);
    }

    // A newcomer takes a slot, and the listener then waits for room for the next one.
    void displace() {
        newcomer = slots->take({}, {.cut_short = [] {}, .has_unread_bytes = {}});
        asio::co_spawn(
            slots_io,
            [this]() -> asio::awaitable<void> {
                auto waiting = slots->wait_for_room();
                co_await std::move(waiting);
                room = true;
            },
            asio::detached);
    }

    static void run_ready(asio::io_context& context) {
        context.restart();
        while (context.poll() > 0) {
        }
    }

    TempDir directory;
    asio::io_context slots_io;
    asio::io_context io;
    asio::io_context stalled_io;
    ClientTlsAcceptor acceptor;
    asio::ssl::context client_tls{asio::ssl::context::tls_client};
    std::deque<ClientStream> clients;
    // The daemon's side of each client's connection, by their order of connecting.
    std::vector<int> accepted_sockets;
    const std::vector<std::uint8_t> secret{'s', 'e', 'c', 'r', 'e', 't'};
    std::shared_ptr<HandshakeSlots> slots;
    std::optional<HandshakeSlots::Slot> newcomer;
    // The clients whose connections were cut short, by their order of connecting.
    std::vector<std::size_t> cut_short;
    bool served = false;
    bool room = false;
};

// One connection, which holds the only slot.
struct ConnectionFixture : Handshakes, ::testing::Test {
    ConnectionFixture() : Handshakes(1) {}
    ClientStream& client = connect(io);
};

TEST_F(ConnectionFixture, AClientWhoseVersionReplyIsOnItsWayIsNoLongerCutShort) {
    run_client(client, "secret");
    // Stop right after the reply has been written, before the connection hears that it has.
    while (client.next_layer().available() == 0 && io.run_one() > 0) {
    }
    displace();
    io.restart();
    io.run();
    EXPECT_TRUE(served);
}

TEST_F(ConnectionFixture, AConnectionCutShortWhileItSitsOutAWrongSecretEndsAtOnce) {
    run_client(client, "wrong!");
    // Now it only waits for its second to pass.
    run_ready(io);
    displace();
    run_ready(io);
    run_ready(slots_io);
    EXPECT_TRUE(room);
    EXPECT_FALSE(served);
}

// Two connections from one address hold both slots when a newcomer comes: the one that has come
// less far goes. Among equals the older one would go, so the newer one goes only when the daemon
// recorded the step that sets it behind the older one.
TEST(HandshakePlaces, TheConnectionThatHasComeLeastFarMakesRoomForANewcomer) {
    using enum Handshakes::Reached;
    const struct {
        const char* name;
        Handshakes::Reached older;
        Handshakes::Reached newer;
    } cases[] = {
        {"a wrong secret goes before nothing sent", nothing_sent, wrong_secret},
        {"nothing sent goes before TLS begun", inside_tls, nothing_sent},
        {"TLS begun goes before TLS done", past_tls, inside_tls},
    };
    for (const auto& test_case : cases) {
        Handshakes handshakes(2);
        handshakes.open(test_case.older);
        handshakes.open(test_case.newer);
        handshakes.displace();
        EXPECT_EQ(handshakes.cut_short, std::vector<std::size_t>{1}) << test_case.name;
    }
}

// The daemon's side has not run since both connections came: the older client's first TLS message
// waits unread, the newer one has sent nothing. The newer one goes, though among equals the older
// would.
TEST(HandshakePlaces, AClientWhoseFirstMessageWaitsUnreadHasSentSomething) {
    Handshakes handshakes(2);
    auto& older = handshakes.connect(handshakes.stalled_io);
    older.async_handshake(asio::ssl::stream_base::client, [](std::error_code) {});
    Handshakes::run_ready(handshakes.stalled_io);
    handshakes.connect(handshakes.io);
    // The bytes are on their way through the loopback; the newcomer comes once they are there.
    const auto arrived = [&handshakes] {
        pollfd accepted{handshakes.accepted_sockets.front(), POLLIN, 0};
        return ::poll(&accepted, 1, -1) == 1;
    };
    ASSERT_TRUE(arrived());
    handshakes.displace();
    EXPECT_EQ(handshakes.cut_short, std::vector<std::size_t>{1});
}

}  // namespace
}  // namespace vemto::daemon::network
