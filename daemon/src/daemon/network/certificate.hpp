#pragma once

#include <expected>
#include <string>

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

}  // namespace vemto::daemon::network
