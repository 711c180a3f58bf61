#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "daemon/network/openssl_handles.hpp"

namespace vemto::daemon::network {

// The one TLS server configuration of the daemon, built once and shared read-only by every
// handshake.
using ClientTlsAcceptor = std::shared_ptr<asio::ssl::context>;

// The TLS byte stream of one client connection.
using ClientStream = asio::ssl::stream<asio::ip::tcp::socket>;

// A TLS 1.2/1.3 server configuration presenting `chain` (leaf first) with `key`, without client
// authentication. On failure, returns the TLS library's reason (for example a key that does not
// match the certificate).
std::expected<ClientTlsAcceptor, std::string> build_tls_acceptor(
    const std::vector<X509Handle>& chain, const KeyHandle& key);

}  // namespace vemto::daemon::network
