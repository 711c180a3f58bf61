#pragma once

#include <cstdint>
#include <span>

namespace vemto::daemon::network {

// Whether a client's secret equals the daemon's. The time taken depends only on the lengths, never
// on where the first differing byte is, so the secret cannot be guessed byte by byte.
bool secret_matches(std::span<const std::uint8_t> received, std::span<const std::uint8_t> secret);

}  // namespace vemto::daemon::network
