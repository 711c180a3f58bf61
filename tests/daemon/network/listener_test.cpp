#include "network/listener.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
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

// One connection's handshake on a context that the test runs step by step, against a TLS 1.2
// client on the same context (with TLS 1.2 the daemon sends nothing after the handshake but the
// version reply). The connection holds the only slot; the slots live on a context of their own,
// which runs only when the test says so.
struct ConnectionFixture : ::testing::Test {
    ConnectionFixture() {
        acceptor = acceptor_with_generated_certificate(directory.path()).value();
        SSL_set_max_proto_version(client.native_handle(), TLS1_2_VERSION);
    }

    // Accepts the client's connection and starts the daemon's side of it.
    void connect() {
        asio::ip::tcp::acceptor tcp(io, {asio::ip::make_address("127.0.0.1"), 0});
        client.next_layer().connect(tcp.local_endpoint());
        PendingTlsHandshake pending{acceptor, ClientStream(tcp.accept(), *acceptor)};
        const auto strand = asio::make_strand(io);
        auto cutoff = std::make_shared<HandshakeCutoff>(strand);
        auto slot = slots->take(
            {}, [cutoff] { HandshakeCutoff::cut(cutoff, HandshakeCutoff::Cause::displaced); });
        ClientSession session = [this](ClientStream&) -> asio::awaitable<vemto_lib::Result<void>> {
            served = true;
            co_return vemto_lib::Result<void>{};
        };
        asio::co_spawn(strand,
                       handle_client_connection(std::move(pending), secret, session,
                                                std::move(slot), std::move(cutoff)),
                       asio::detached);
    }

    // The client's side: TLS, then `sent_secret` as one frame.
    void send_secret(std::string_view sent_secret) {
        std::vector<std::uint8_t> frame(8, 0);
        frame[7] = static_cast<std::uint8_t>(sent_secret.size());
        frame.insert(frame.end(), sent_secret.begin(), sent_secret.end());
        asio::co_spawn(
            io,
            [this, frame = std::move(frame)]() -> asio::awaitable<void> {
                co_await client.async_handshake(asio::ssl::stream_base::client,
                                                asio::use_awaitable);
                co_await asio::async_write(client, asio::buffer(frame), asio::use_awaitable);
                secret_sent = true;
            },
            asio::detached);
        while (!secret_sent && io.run_one() > 0) {
        }
    }

    // A newcomer takes the only slot, and the listener then waits for room for the next one.
    void displace() {
        newcomer = slots->take({}, [] {});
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
    asio::io_context io;
    asio::io_context slots_io;
    ClientTlsAcceptor acceptor;
    asio::ssl::context client_tls{asio::ssl::context::tls_client};
    ClientStream client{io, client_tls};
    const std::vector<std::uint8_t> secret{'s', 'e', 'c', 'r', 'e', 't'};
    std::shared_ptr<HandshakeSlots> slots = HandshakeSlots::create(slots_io.get_executor(), 1, {});
    std::optional<HandshakeSlots::Slot> newcomer;
    bool secret_sent = false;
    bool served = false;
    bool room = false;
};

TEST_F(ConnectionFixture, AClientWhoseVersionReplyIsOnItsWayIsNoLongerCutShort) {
    connect();
    send_secret("secret");
    // Stop right after the reply has been written, before the connection hears that it has.
    while (client.next_layer().available() == 0 && io.run_one() > 0) {
    }
    displace();
    io.restart();
    io.run();
    EXPECT_TRUE(served);
}

TEST_F(ConnectionFixture, AConnectionCutShortWhileItSitsOutAWrongSecretEndsAtOnce) {
    connect();
    send_secret("wrong!");
    // Now it only waits for its second to pass.
    run_ready(io);
    displace();
    run_ready(io);
    run_ready(slots_io);
    EXPECT_TRUE(room);
    EXPECT_FALSE(served);
}

}  // namespace
}  // namespace vemto::daemon::network
