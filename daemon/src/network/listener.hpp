#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "errors/error_report.hpp"
#include "network/accept_gate.hpp"
#include "network/handshake_slots.hpp"
#include "network/tls.hpp"

namespace vemto::daemon::network {

inline constexpr std::chrono::seconds handshake_deadline{10};
inline constexpr std::chrono::seconds wrong_secret_delay{1};

// Serves one client whose handshake succeeded, until the client goes away. Whatever ends it, the
// connection is over, so its result is only of interest to tests.
using ClientSession = std::function<asio::awaitable<vemto_lib::Result<void>>(ClientStream&)>;

struct ListenerPolicy {
    // Asked after each accept, before the newcomer's handshake begins (see `AcceptGate`).
    ClientRoomCheck client_room;
    // How many connections may be in the handshake at once: no more than a share of what
    // `client_room` lets in, so that connections that never hand over the secret meet their own
    // kind in the slots (see `HandshakeSlots`) rather than keep everyone out.
    std::size_t handshake_slots = max_pending_handshakes;
    // Runs on the listener's executor each time the handshakes have all ended after their bound
    // was reached.
    std::function<void()> after_handshake_flood;
};

// Binds the shared section's address, prepares TLS and reads the shared secret, then accepts
// clients forever, each served on `connection_executor`, with at most the policy's
// `handshake_slots` of them in the handshake at once (a new one displaces one of them, see
// `HandshakeSlots`), each handshake begun only once the policy's `client_room` has room for one
// more. Must run on a single thread or a strand. Completes only with the error that kept it from
// listening.
asio::awaitable<errors::ErrorReport> run_client_listener(vemto_lib::settings::SharedSection shared,
                                                         ClientSession session,
                                                         asio::any_io_executor connection_executor,
                                                         ListenerPolicy policy);

// The source a connection counts for when the handshake slots are shared out: its address, or
// for IPv6 its /64 network, which one host commonly owns whole.
PlaceSource connection_source(const asio::ip::address& address);

// Ends a connection's handshake early, at its deadline or to make room for newer clients: on the
// connection's strand, closes its socket and ends the delay it may be sitting out, so that the
// connection ends at once. A finished handshake is left alone.
class HandshakeCutoff {
  public:
    enum class Cause { none, deadline, displaced };

    // `socket` is the descriptor of the connection's socket.
    HandshakeCutoff(asio::any_io_executor strand, int socket)
        : strand_(std::move(strand)), probed_socket_(socket) {}

    // From any thread.
    static void cut(const std::shared_ptr<HandshakeCutoff>& cutoff, Cause cause);
    // From any thread: whether bytes from the client wait unread while the handshake goes on.
    bool client_bytes_wait() const;

    // The rest only on the strand. The socket to close, from the start of the handshake on.
    void watch(asio::ip::tcp::socket& socket);
    // Waits until `until`, or less when the handshake is cut short before or meanwhile.
    asio::awaitable<void> sit_out(std::chrono::steady_clock::time_point until);
    // From now on nothing cuts the handshake short; false when something has already.
    bool finish();
    Cause cause() const { return cause_; }

  private:
    // The socket is no longer looked at from other threads: it may be closed.
    void stop_probing();

    asio::any_io_executor strand_;
    // Until the handshake ends or is cut short; guarded so that the socket is not closed, and
    // its descriptor given to another file, while another thread looks at it.
    mutable std::mutex probe_lock_;
    int probed_socket_ = -1;
    asio::ip::tcp::socket* socket_ = nullptr;
    asio::steady_timer* delay_ = nullptr;
    bool over_ = false;
    Cause cause_ = Cause::none;
};

// One client: the handshake (TLS, the shared secret, the version reply) within the deadline,
// then the session; `slot` is given back when the handshake ends. Must run on `cutoff`'s strand.
asio::awaitable<void> handle_client_connection(PendingTlsHandshake pending,
                                               std::vector<std::uint8_t> secret,
                                               ClientSession session, HandshakeSlots::Slot slot,
                                               std::shared_ptr<HandshakeCutoff> cutoff);

}  // namespace vemto::daemon::network
