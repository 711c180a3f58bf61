/*
 * Builds a Snappy framed stream in memory. output_ starts with the stream identifier chunk, write
 * gathers input into pending_ blocks of at most 65536 bytes, and each full block becomes one
 * chunk, plus the remainder at finish. A chunk is a type byte, a 3-byte little-endian length, a
 * 4-byte little-endian masked CRC-32C of the uncompressed block, and then the body, either
 * compressed or raw.
 */
#include "vemto_lib/compress/snappy_frame.hpp"

#include <snappy-c.h>

#include <algorithm>
#include <cstddef>

#include "vemto_lib/compress/crc32c.hpp"

namespace vemto_lib::compress {
namespace {

constexpr std::size_t max_block_size = 65536;
constexpr std::uint8_t compressed_chunk = 0x00;
constexpr std::uint8_t uncompressed_chunk = 0x01;
constexpr std::uint8_t stream_identifier[] = {0xFF, 0x06, 0x00, 0x00, 's', 'N', 'a', 'P', 'p', 'Y'};

void append_u24(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void append_chunk(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint32_t checksum,
                  std::span<const std::uint8_t> body) {
    out.push_back(type);
    // The length counts the 4 checksum bytes as well, so a 65536-byte raw block records 65540.
    append_u24(out, body.size() + 4);
    append_u32(out, checksum);
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

std::uint32_t masked_crc32c(std::span<const std::uint8_t> data) {
    const std::uint32_t crc = crc32c(data);
    // Rotates the CRC right by 15 bits and adds a fixed constant, which is how the framing format
    // stores checksums.
    return ((crc >> 15) | (crc << 17)) + 0xA282EAD8u;
}

SnappyFrameWriter::SnappyFrameWriter()
    : output_(std::begin(stream_identifier), std::end(stream_identifier)),
      scratch_(snappy_max_compressed_length(max_block_size)) {
    pending_.reserve(max_block_size);
}

void SnappyFrameWriter::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        // Takes only what completes the current block. A 100000-byte write with nothing pending
        // flushes one 65536-byte block and leaves 34464 bytes pending.
        const std::size_t taken = std::min(data.size(), max_block_size - pending_.size());
        pending_.insert(pending_.end(), data.begin(), data.begin() + taken);
        data = data.subspan(taken);
        if (pending_.size() == max_block_size) {
            flush_block();
        }
    }
}

// Rvalue-qualified because it hands over output_, so it is called on a moved writer. A writer that
// was never given data yields only the identifier.
std::vector<std::uint8_t> SnappyFrameWriter::finish() && {
    if (!pending_.empty()) {
        flush_block();
    }
    return std::move(output_);
}

void SnappyFrameWriter::flush_block() {
    // The checksum is taken over the uncompressed bytes, whichever chunk type is written.
    const std::uint32_t checksum = masked_crc32c(pending_);
    std::size_t compressed_size = scratch_.size();
    const snappy_status status =
        snappy_compress(reinterpret_cast<const char*>(pending_.data()), pending_.size(),
                        scratch_.data(), &compressed_size);
    // Storing a block raw is always valid; compression must save at least an eighth to be used.
    if (status == SNAPPY_OK && compressed_size < pending_.size() - pending_.size() / 8) {
        const auto* compressed = reinterpret_cast<const std::uint8_t*>(scratch_.data());
        append_chunk(output_, compressed_chunk, checksum, {compressed, compressed_size});
    } else {
        append_chunk(output_, uncompressed_chunk, checksum, pending_);
    }
    // clear keeps the reserved capacity for the next block.
    pending_.clear();
}

}  // namespace vemto_lib::compress
