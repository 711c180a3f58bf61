#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <vector>

#include "daemon/error_report.hpp"
#include "daemon/network/message_handler/handler_context.hpp"
#include "daemon/network/tls.hpp"
#include "daemon/state_handle.hpp"

namespace vemto::daemon::network {

inline constexpr std::chrono::seconds handshake_deadline{10};
inline constexpr std::chrono::seconds wrong_secret_delay{1};

// Binds the shared section's address, prepares TLS and reads the shared secret, then accepts
// clients forever, each served on `connection_executor`. Completes only with the error that kept
// it from listening.
asio::awaitable<ErrorReport> run_client_listener(message_handler::HandlerContext context,
                                                 StateHandle state,
                                                 asio::any_io_executor connection_executor);

// One client: the handshake (TLS, the shared secret, the version reply) within the deadline,
// then its requests until it goes away. Must run on a strand: its deadline shares the stream.
asio::awaitable<void> handle_client_connection(PendingTlsHandshake pending, StateHandle state,
                                               std::vector<std::uint8_t> secret,
                                               message_handler::HandlerContext context);

}  // namespace vemto::daemon::network
