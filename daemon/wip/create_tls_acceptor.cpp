// Builds the acceptor for client TLS connections from the daemon's certificate chain and private
// key, read from the paths the shared settings give. The chain is read first, then the key, then
// both are combined; each failing step becomes a CertificateFailure whose message names that step.
vemto_lib::Result<ClientTlsAcceptor> create_tls_acceptor(
    const vemto_lib::settings::SharedSection& shared) {
    using Failure = vemto_lib::error::LibraryError::CertificateFailure;
    auto chain = read_certificate_chain(vemto_lib::settings::daemon_cert_path(shared));
    if (!chain) {
        const bool unopened = chain.error().kind == PemError::Kind::Open;
        return std::unexpected(Failure{fmt::format(
            unopened ? "Failed to open daemon certificate:\n{}" : "Failed to parse certificate: {}",
            chain.error().text)});
    }
    auto key = read_private_key(vemto_lib::settings::daemon_key_path(shared));
    if (!key) {
        return std::unexpected(
            Failure{fmt::format("Failed to private key from pem file:\n{}.", key.error().text)});
    }
    auto acceptor = build_tls_acceptor(*chain, *key);
    if (!acceptor) {
        return std::unexpected(
            Failure{fmt::format("Failed to build TLS Acceptor: {}", acceptor.error())});
    }
    return std::move(*acceptor);
}
