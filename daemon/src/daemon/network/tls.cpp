/*
 * Builds the daemon's TLS server context from a certificate chain and a private key, stopping at
 * the first step that fails and returning that step's reason as text.
 */
#include "daemon/network/tls.hpp"

#include <openssl/ssl.h>

#include <system_error>

namespace vemto::daemon::network {

std::expected<ClientTlsAcceptor, std::string> build_tls_acceptor(
    const std::vector<X509Handle>& chain, const KeyHandle& key) {
    // The leaf is taken from the chain's front below, so an empty chain is refused before anything
    // is built.
    if (chain.empty()) {
        return std::unexpected("the certificate file holds no certificate");
    }
    ClientTlsAcceptor acceptor;
    try {
        // Asio's context constructor reports failure by throwing, which is turned into an error
        // text here.
        acceptor = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    } catch (const std::system_error& error) {
        return std::unexpected(error.what());
    }
    SSL_CTX* context = acceptor->native_handle();
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1) {
        return std::unexpected(take_openssl_error("cannot restrict the protocol versions"));
    }
    // No client certificate is requested; clients are not authenticated at the TLS layer.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    if (SSL_CTX_use_certificate(context, chain.front().get()) != 1) {
        return std::unexpected(take_openssl_error("certificate refused"));
    }
    // Index 0 is the leaf already in use, so only the certificates after it are added as chain
    // certificates.
    for (std::size_t index = 1; index < chain.size(); ++index) {
        if (SSL_CTX_add1_chain_cert(context, chain[index].get()) != 1) {
            return std::unexpected(take_openssl_error("chain certificate refused"));
        }
    }
    // The key check makes a key that does not match the leaf certificate fail here rather than at
    // the first handshake.
    if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        return std::unexpected(take_openssl_error("private key refused"));
    }
    return acceptor;
}

}  // namespace vemto::daemon::network
