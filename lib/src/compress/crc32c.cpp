/*
 * Computes the CRC-32C checksum from byte tables built at compile time. It folds eight bytes per
 * step through eight derived tables and finishes leftover bytes one at a time.
 */
#include "vemto_lib/compress/crc32c.hpp"

#include <array>

namespace vemto_lib::compress {
namespace {

constexpr std::uint32_t reflected_polynomial = 0x82F63B78u;

// Eight tables let the loop fold eight input bytes per step (slicing-by-8).
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// tables[0] is the ordinary reflected per-byte table. tables[k][b] is the CRC of byte b followed
// by k zero bytes, obtained by running tables[k-1][b] through one more zero byte.
constexpr Tables make_tables() {
    Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ reflected_polynomial : crc >> 1;
        }
        tables[0][byte] = crc;
    }
    for (std::size_t byte = 0; byte < 256; ++byte) {
        for (std::size_t slice = 1; slice < 8; ++slice) {
            const std::uint32_t previous = tables[slice - 1][byte];
            tables[slice][byte] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr Tables tables = make_tables();

}  // namespace

// crc is inverted on entry and the result on exit, so passing a previous result as crc continues
// that checksum over more data.
std::uint32_t crc32c(std::span<const std::uint8_t> data, std::uint32_t crc) {
    crc = ~crc;
    const std::uint8_t* byte = data.data();
    std::size_t left = data.size();
    while (left >= 8) {
        // The first four bytes are assembled little-endian regardless of host byte order and
        // merged with the running CRC; the later four bytes enter the tables directly.
        const std::uint32_t low =
            crc ^ (std::uint32_t{byte[0]} | std::uint32_t{byte[1]} << 8 |
                   std::uint32_t{byte[2]} << 16 | std::uint32_t{byte[3]} << 24);
        // Byte 0 still has seven bytes to pass through, so it uses tables[7], while byte 7 uses
        // tables[0].
        crc = tables[7][low & 0xFFu] ^ tables[6][(low >> 8) & 0xFFu] ^
              tables[5][(low >> 16) & 0xFFu] ^ tables[4][low >> 24] ^ tables[3][byte[4]] ^
              tables[2][byte[5]] ^ tables[1][byte[6]] ^ tables[0][byte[7]];
        byte += 8;
        left -= 8;
    }
    for (; left > 0; --left, ++byte) {
        crc = (crc >> 8) ^ tables[0][(crc ^ *byte) & 0xFFu];
    }
    return ~crc;
}

}  // namespace vemto_lib::compress
