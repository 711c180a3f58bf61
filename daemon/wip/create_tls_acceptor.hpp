// Loads the certificate chain and the private key of the shared section's paths into the acceptor.
vemto_lib::Result<ClientTlsAcceptor> create_tls_acceptor(
    const vemto_lib::settings::SharedSection& shared);
