#include "network/peer_watch.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <optional>

#include "vemto_lib/platform/socket.hpp"

namespace vemto::daemon::network {
namespace {

using std::chrono::milliseconds;

// Long enough that a pause that returns at all has returned because the peer left.
constexpr milliseconds endless = std::chrono::hours(24);

TEST(PeerWatch, APauseEndsAtOnceWhenThePeerLeavesAndOnlyThen) {
    const struct {
        const char* name;
        bool sends;
        bool closes;
        milliseconds pause;
        bool gone;
    } cases[] = {
        {"peer closes", false, true, endless, true},
        {"peer sends and closes", true, true, endless, true},
        {"peer sends and stays", true, false, milliseconds(20), false},
        {"peer stays silent", false, false, milliseconds(20), false},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        asio::ip::tcp::socket peer(io);
        peer.connect(acceptor.local_endpoint());
        asio::ip::tcp::socket watched = acceptor.accept();
        if (test_case.sends) {
            asio::write(peer, asio::buffer("x", 1));
        }
        std::optional<bool> gone;
        asio::co_spawn(io, pause_unless_peer_leaves(watched, test_case.pause),
                       [&gone](const std::exception_ptr&, bool result) { gone = result; });
        if (test_case.closes) {
            // While the pause goes on.
            asio::post(io, [&peer] { peer.close(); });
        }
        io.run();
        EXPECT_EQ(gone, test_case.gone);
        // What the peer sent is left for the connection.
        EXPECT_EQ(vemto_lib::platform::has_unread_bytes(watched.native_handle()), test_case.sends);
    }
}

}  // namespace
}  // namespace vemto::daemon::network
