#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vemto_lib::compress {

// Writes the Snappy framing format into memory: the stream identifier, then one checksummed
// chunk per 64 KiB of input, compressed unless compression does not pay off.
class SnappyFrameWriter {
  public:
    SnappyFrameWriter();

    void write(std::span<const std::uint8_t> data);

    // Flushes the pending input as a last chunk and hands over the stream.
    std::vector<std::uint8_t> finish() &&;

  private:
    void flush_block();

    std::vector<std::uint8_t> output_;
    std::vector<std::uint8_t> pending_;
    std::vector<char> scratch_;
};

// The masked CRC-32C that each chunk of the framing format carries.
std::uint32_t masked_crc32c(std::span<const std::uint8_t> data);

}  // namespace vemto_lib::compress
