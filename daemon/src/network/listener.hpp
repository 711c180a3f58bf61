#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "errors/error_report.hpp"
#include "network/handshake_slots.hpp"
#include "network/tls.hpp"

namespace vemto::daemon::network {

inline constexpr std::chrono::seconds handshake_deadline{10};
inline constexpr std::chrono::seconds wrong_secret_delay{1};

// Serves one client whose handshake succeeded, until the client goes away. Whatever ends it, the
// connection is over, so its result is only of interest to tests.
using ClientSession = std::function<asio::awaitable<vemto_lib::Result<void>>(ClientStream&)>;

// Binds the shared section's address, prepares TLS and reads the shared secret, then accepts
// clients forever, each served on `connection_executor`, with at most `max_pending_handshakes`
// of them in the handshake at once. `after_handshake_flood` runs on the listener's executor each
// time the handshakes have all ended after that bound was reached. Must run on a single thread or
// a strand. Completes only with the error that kept it from listening.
asio::awaitable<errors::ErrorReport> run_client_listener(
    vemto_lib::settings::SharedSection shared, ClientSession session,
    asio::any_io_executor connection_executor, std::function<void()> after_handshake_flood);

// One client: the handshake (TLS, the shared secret, the version reply) within the deadline,
// then the session; `slot` is given back when the handshake ends. Must run on a strand: its
// deadline shares the stream.
asio::awaitable<void> handle_client_connection(PendingTlsHandshake pending,
                                               std::vector<std::uint8_t> secret,
                                               ClientSession session, HandshakeSlots::Slot slot);

}  // namespace vemto::daemon::network
