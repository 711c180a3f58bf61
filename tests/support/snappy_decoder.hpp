#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vemto_test {

// Decodes a Snappy framing-format stream with an independent decoder (python3-snappy), which
// checks the stream identifier and every chunk's masked CRC-32C.
std::string decode_snappy_frames(const std::vector<std::uint8_t>& stream);

}  // namespace vemto_test
