#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "network/certificate.hpp"
#include "network/pem.hpp"
#include "network/tls.hpp"
#include "support/temp_dir.hpp"

namespace vemto::daemon::network {

// An acceptor with a freshly generated certificate and key, read back from the PEM files it
// writes into `directory` as the daemon reads its own.
inline std::expected<ClientTlsAcceptor, std::string> acceptor_with_generated_certificate(
    const std::filesystem::path& directory) {
    auto pair = generate_self_signed_certificate();
    if (!pair) {
        return std::unexpected(std::string("no certificate generated"));
    }
    vemto_test::write_file(directory / "cert.pem", pair->certificate_pem);
    vemto_test::write_file(directory / "key.pem", pair->key_pem);
    auto chain = read_certificate_chain(directory / "cert.pem");
    auto key = read_private_key(directory / "key.pem");
    if (!chain || !key) {
        return std::unexpected(std::string("the generated PEM files do not read back"));
    }
    return build_tls_acceptor(*chain, *key);
}

}  // namespace vemto::daemon::network
