#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>

namespace vemto::daemon::network {

// Waits out `pause`, unless the peer of `socket` closes its end meanwhile: then it returns at once.
// Returns whether the peer has gone. Bytes the peer sends are left for the connection to read and
// do not end the pause. For a connection that reads nothing from its peer for a while, so that it
// gives back what it holds as soon as its client leaves.
asio::awaitable<bool> pause_unless_peer_leaves(asio::ip::tcp::socket& socket,
                                               std::chrono::milliseconds pause);

}  // namespace vemto::daemon::network
