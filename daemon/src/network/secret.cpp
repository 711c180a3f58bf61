/*
 * Compares a received secret with the daemon's using `CRYPTO_memcmp`; differing lengths return
 * false at once.
 */
#include "network/secret.hpp"

#include <openssl/crypto.h>

namespace vemto::daemon::network {

bool secret_matches(std::span<const std::uint8_t> received, std::span<const std::uint8_t> secret) {
    if (received.size() != secret.size()) {
        return false;
    }
    return CRYPTO_memcmp(received.data(), secret.data(), secret.size()) == 0;
}

}  // namespace vemto::daemon::network
