#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "network/openssl_handles.hpp"

namespace vemto::daemon::network {

// Why reading a PEM file failed: the file could not be opened, or a section in it is broken.
struct PemError {
    enum class Kind { Open, Parse };
    Kind kind;
    std::string text;
};

// Every CERTIFICATE section of the file, in file order; sections of other kinds are skipped.
std::expected<std::vector<X509Handle>, PemError> read_certificate_chain(
    const std::filesystem::path& path);

// The first private key of the file: PKCS#8 ("PRIVATE KEY"), PKCS#1 ("RSA PRIVATE KEY") or SEC1
// ("EC PRIVATE KEY"). Keys are never decrypted: an encrypted key is refused, so loading can never
// stop at a password prompt.
std::expected<KeyHandle, PemError> read_private_key(const std::filesystem::path& path);

}  // namespace vemto::daemon::network
