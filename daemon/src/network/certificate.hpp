#pragma once

#include <expected>
#include <string>

#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/settings/shared_section.hpp"

namespace vemto::daemon::network {

// The DNS names the generated certificate is valid for, in the order they appear in it.
inline constexpr std::string_view certificate_local_host_name = "vemtod.local";
inline constexpr std::string_view certificate_loopback_name = "localhost";

// A freshly generated self-signed certificate and its private key, both as PEM text.
struct CertificatePair {
    std::string certificate_pem;
    std::string key_pem;
};

// Generates an ECDSA P-256 key and a self-signed certificate (ECDSA with SHA-256) for the two
// names above. The key is written as unencrypted PKCS#8. On failure, returns OpenSSL's error text.
std::expected<CertificatePair, std::string> generate_self_signed_certificate();

// Generates the pair and writes the certificate, then the key (readable by the owner alone), each
// as a new file at the shared section's paths; an existing file is never overwritten.
vemto_lib::Result<void> create_certificates(const vemto_lib::settings::SharedSection& shared);

}  // namespace vemto::daemon::network
