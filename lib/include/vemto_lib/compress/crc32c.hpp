#pragma once

#include <cstdint>
#include <span>

namespace vemto_lib::compress {

// CRC-32C (Castagnoli) of `data`, continuing from `crc` (0 for a fresh checksum).
std::uint32_t crc32c(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

}  // namespace vemto_lib::compress
