#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "network/openssl_handles.hpp"
#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/settings/shared_section.hpp"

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

// Loads the certificate chain and the private key of the shared section's paths into the acceptor.
vemto_lib::Result<ClientTlsAcceptor> create_tls_acceptor(
    const vemto_lib::settings::SharedSection& shared);

// An accepted TCP connection whose TLS handshake has not run yet.
struct PendingTlsHandshake {
    // Keeps the configuration alive for as long as the stream uses it.
    ClientTlsAcceptor acceptor;
    ClientStream stream;
};

// Runs the server side of the TLS handshake.
asio::awaitable<vemto_lib::Result<void>> accept_tls(PendingTlsHandshake& pending);

// The bound TCP listener together with the TLS configuration for its connections.
class ClientListener {
  public:
    ClientListener(asio::ip::tcp::acceptor listener, ClientTlsAcceptor acceptor)
        : listener_(std::move(listener)), acceptor_(std::move(acceptor)) {}

    // Waits for the next TCP connection, whose socket then works on `connection_executor`.
    asio::awaitable<vemto_lib::Result<PendingTlsHandshake>> accept(
        asio::any_io_executor connection_executor);

  private:
    asio::ip::tcp::acceptor listener_;
    ClientTlsAcceptor acceptor_;
};

}  // namespace vemto::daemon::network
