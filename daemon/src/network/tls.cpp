/*
 * Builds the daemon's TLS server context from a PEM certificate chain and key, and accepts clients
 * in two steps. `ClientListener::accept` takes a TCP connection and wraps it in a TLS stream bound
 * to the shared context, then `accept_tls` runs the server handshake on that stream.
 * `create_tls_acceptor` reads both files from the settings paths and turns each failure into a
 * certificate error carrying its text. Each pending handshake holds its own copy of the context
 * pointer.
 */
#include "network/tls.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>

#include "network/pem.hpp"
#include "vemto_lib/settings/paths.hpp"

namespace vemto::daemon::network {

std::expected<ClientTlsAcceptor, std::string> build_tls_acceptor(
    const std::vector<X509Handle>& chain, const KeyHandle& key) {
    // Rejected before any context is made, for example when the certificate file holds only a key.
    if (chain.empty()) {
        return std::unexpected("the certificate file holds no certificate");
    }
    ClientTlsAcceptor acceptor;
    try {
        // The asio context constructor throws `std::system_error` when OpenSSL cannot create a
        // context; catching it here returns the failure as a value.
        acceptor = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    } catch (const std::system_error& error) {
        return std::unexpected(error.what());
    }
    SSL_CTX* context = acceptor->native_handle();
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1) {
        return std::unexpected(take_openssl_error("cannot restrict the protocol versions"));
    }
    // No client certificate is requested or checked.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    // A connection waiting for bytes, in the handshake or between requests, gives its read and
    // write buffers (about 17 KB each) back until bytes move again.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    // The first certificate is presented as the server's own; the remaining ones are sent as
    // intermediates.
    if (SSL_CTX_use_certificate(context, chain.front().get()) != 1) {
        return std::unexpected(take_openssl_error("certificate refused"));
    }
    for (std::size_t index = 1; index < chain.size(); ++index) {
        // `add1` takes its own reference, so the handle in `chain` still frees only its own
        // reference.
        if (SSL_CTX_add1_chain_cert(context, chain[index].get()) != 1) {
            return std::unexpected(take_openssl_error("chain certificate refused"));
        }
    }
    // `SSL_CTX_check_private_key` fails when the key does not belong to the leaf certificate just
    // installed.
    if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        return std::unexpected(take_openssl_error("private key refused"));
    }
    return acceptor;
}

vemto_lib::Result<ClientTlsAcceptor> create_tls_acceptor(
    const vemto_lib::settings::SharedSection& shared) {
    using Failure = vemto_lib::error::LibraryError::CertificateFailure;
    auto chain = read_certificate_chain(vemto_lib::settings::daemon_cert_path(shared));
    if (!chain) {
        const PemError& error = chain.error();
        // The error kind picks the message: an unreadable file or a broken section.
        return std::unexpected(
            Failure{error.kind == PemError::Kind::Open
                        ? fmt::format("Failed to open daemon certificate:\n{}", error.text)
                        : fmt::format("Failed to parse certificate: {}", error.text)});
    }
    auto key = read_private_key(vemto_lib::settings::daemon_key_path(shared));
    if (!key) {
        return std::unexpected(
            Failure{fmt::format("Failed to private key from pem file:\n{}.", key.error().text)});
    }
    // The context holds its own references to the certificates and key, so the local handles may
    // be freed when this function returns.
    auto acceptor = build_tls_acceptor(*chain, *key);
    if (!acceptor) {
        return std::unexpected(
            Failure{fmt::format("Failed to build TLS Acceptor: {}", acceptor.error())});
    }
    return std::move(*acceptor);
}
asio::awaitable<vemto_lib::Result<void>> accept_tls(PendingTlsHandshake& pending) {
    std::error_code error;
    // `redirect_error` turns a failed handshake into a returned error instead of an exception.
    co_await pending.stream.async_handshake(asio::ssl::stream_base::server,
                                            asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        co_return std::unexpected(vemto_lib::error::LibraryError::Io{
            "accepting new tls connection.", vemto_lib::error::IoError::from_error_code(error)});
    }
    co_return vemto_lib::Result<void>{};
}

asio::awaitable<vemto_lib::Result<PendingTlsHandshake>> ClientListener::accept(
    asio::any_io_executor connection_executor) {
    std::error_code error;
    // The accepted socket is created on `connection_executor`, so its later work runs there and
    // not on the listener's executor.
    asio::ip::tcp::socket socket = co_await listener_.async_accept(
        connection_executor, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        co_return std::unexpected(vemto_lib::error::LibraryError::Io{
            "accepting new tcp connection.", vemto_lib::error::IoError::from_error_code(error)});
    }
    // Every frame is written as a header and then its pieces: without this, each answer would
    // wait for the client's delayed acknowledgement of the header.
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    // The stream is bound to the context, and the copied pointer in `PendingTlsHandshake` keeps
    // that context alive for as long as the stream exists.
    co_return PendingTlsHandshake{acceptor_, ClientStream(std::move(socket), *acceptor_)};
}

}  // namespace vemto::daemon::network
