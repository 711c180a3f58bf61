/*
 * Wraps zlib raw deflate in a single gzip member, writing and parsing the gzip header and trailer
 * here rather than through zlib. Compression first computes the CRC-32 and total length of all
 * input pieces. It then deflates the pieces in order through a fixed buffer and appends the
 * trailer. Decompression parses the header, inflates until the deflate stream ends, and compares
 * the trailer's CRC and length with the inflated data. Errors come back as message strings in
 * std::expected.
 */
#include "vemto_lib/compress/gzip.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>

namespace vemto_lib::compress {
namespace {

constexpr int compression_level = 6;
// Bounds both the output buffer and each slice of input handed to zlib, which keeps lengths within
// uInt.
constexpr std::size_t chunk_size = 32768;
constexpr std::size_t header_size = 10;
constexpr std::size_t trailer_size = 8;

constexpr std::uint8_t flag_text = 0x01;
constexpr std::uint8_t flag_header_crc = 0x02;
constexpr std::uint8_t flag_extra = 0x04;
constexpr std::uint8_t flag_name = 0x08;
constexpr std::uint8_t flag_comment = 0x10;
constexpr std::uint8_t known_flags =
    flag_text | flag_header_crc | flag_extra | flag_name | flag_comment;

// Little-endian, as the gzip trailer stores its fields.
void append_u32_le(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>(value >> shift));
    }
}

// Reads the first four bytes as a little-endian value; bytes must hold at least four.
std::uint32_t read_u32_le(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int index = 3; index >= 0; --index) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[index]);
    }
    return value;
}

// The default starting value begins a fresh checksum, and passing a previous result extends it.
std::uint32_t crc32_of(std::string_view data, uLong crc = crc32(0L, Z_NULL, 0)) {
    // zlib takes lengths as uInt; feed large inputs in pieces.
    while (!data.empty()) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), piece);
        data.remove_prefix(piece);
    }
    return static_cast<std::uint32_t>(crc);
}

// Length of the member header, or 0 when it is not a valid gzip header.
std::size_t parse_header(std::string_view member) {
    // Requires the gzip magic bytes and compression method 8, deflate.
    if (member.size() < header_size || static_cast<std::uint8_t>(member[0]) != 0x1F ||
        static_cast<std::uint8_t>(member[1]) != 0x8B || member[2] != 8) {
        return 0;
    }
    const auto flags = static_cast<std::uint8_t>(member[3]);
    // Any unknown flag bit rejects the header.
    if ((flags & ~known_flags) != 0) {
        return 0;
    }
    std::size_t at = header_size;
    if ((flags & flag_extra) != 0) {
        if (member.size() < at + 2) {
            return 0;
        }
        // The extra field is a two-byte little-endian length followed by that many bytes, which
        // are skipped unread; whether they fit is checked by the final test.
        at += 2 + (static_cast<std::uint8_t>(member[at]) |
                   static_cast<std::size_t>(static_cast<std::uint8_t>(member[at + 1])) << 8);
    }
    // File name first, then comment, each a zero-terminated string.
    for (const std::uint8_t zero_ended : {flag_name, flag_comment}) {
        if ((flags & zero_ended) != 0) {
            const std::size_t end = member.find('\0', at);
            if (end == std::string_view::npos) {
                return 0;
            }
            at = end + 1;
        }
    }
    if ((flags & flag_header_crc) != 0) {
        // The header CRC is skipped, not checked.
        at += 2;
    }
    // For example, flags 0x08 with the name "a" give 12. Zero cannot be a real length, since a
    // header is at least 10 bytes.
    return at <= member.size() ? at : 0;
}

}  // namespace

std::expected<std::string, std::string> gzip_compress(std::string_view data) {
    return gzip_compress(std::span(&data, 1));
}

std::expected<std::string, std::string> gzip_compress(std::span<const std::string_view> pieces) {
    // Fixed header: magic, method 8, no flags, zero modification time, extra flags 0 and operating
    // system 0xFF.
    std::string out = {'\x1F', '\x8B', '\x08', '\x00', '\x00',
                       '\x00', '\x00', '\x00', '\x00', '\xFF'};
    z_stream stream{};
    // Negative window bits: raw deflate, since the header and trailer are written here.
    if (deflateInit2(&stream, compression_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return std::unexpected("out of memory for the gzip compressor");
    }
    std::size_t size = 0;
    // The CRC and length cover the whole input before compression; the trailer keeps only the low
    // 32 bits of the length.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const std::string_view piece : pieces) {
        size += piece.size();
        crc = crc32_of(piece, crc);
    }
    // Reserves the worst-case compressed size so later appends seldom reallocate.
    out.reserve(header_size + deflateBound(&stream, size) + trailer_size);
    std::array<char, chunk_size> buffer;
    // Deflates `input`, then flushes as `flush` says; the status of the last call.
    const auto deflate_piece = [&](std::string_view input, int flush) {
        int status = Z_OK;
        do {
            const auto part = static_cast<uInt>(std::min<std::size_t>(input.size(), chunk_size));
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
            stream.avail_in = part;
            input.remove_prefix(part);
            // Keeps draining while the buffer comes back full, since zlib may hold more output
            // than fits.
            do {
                stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
                stream.avail_out = static_cast<uInt>(buffer.size());
                // The requested flush applies only with the last slice of input; earlier slices
                // use Z_NO_FLUSH.
                status = deflate(&stream, input.empty() ? flush : Z_NO_FLUSH);
                out.append(buffer.data(), buffer.size() - stream.avail_out);
            } while (stream.avail_out == 0);
        } while (!input.empty());
        return status;
    };
    int status = Z_OK;
    for (const std::string_view piece : pieces) {
        // Empty pieces are skipped and leave status unchanged.
        if (!piece.empty()) {
            status = deflate_piece(piece, Z_NO_FLUSH);
        }
        // Z_BUF_ERROR only means no progress was possible, so it is not treated as a failure.
        if (status != Z_OK && status != Z_BUF_ERROR) {
            break;
        }
    }
    if (status == Z_OK || status == Z_BUF_ERROR) {
        // This final call has no input and uses Z_FINISH. It must end with Z_STREAM_END; any other
        // status is reported as a failure.
        status = deflate_piece({}, Z_FINISH);
    }
    // Frees the zlib state on both success and failure before returning.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return std::unexpected("the gzip compressor failed");
    }
    append_u32_le(out, static_cast<std::uint32_t>(crc));
    append_u32_le(out, static_cast<std::uint32_t>(size));
    return out;
}

std::expected<std::string, std::string> gzip_decompress(std::string_view member) {
    const std::size_t header = parse_header(member);
    if (header == 0) {
        return std::unexpected("invalid gzip header");
    }
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return std::unexpected("out of memory for the gzip decompressor");
    }
    std::string data;
    std::array<char, chunk_size> buffer;
    std::string_view input = member.substr(header);
    int status = Z_OK;
    // Each pass hands zlib up to chunk_size bytes and a fresh output buffer. It then advances
    // input by what zlib consumed and appends what it produced.
    while (status != Z_STREAM_END) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(input.size(), chunk_size));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = piece;
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        input.remove_prefix(piece - stream.avail_in);
        data.append(buffer.data(), buffer.size() - stream.avail_out);
        // No progress with no input left means the deflate stream was cut short.
        if (status == Z_BUF_ERROR && input.empty()) {
            inflateEnd(&stream);
            return std::unexpected("unexpected end of file");
        }
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            inflateEnd(&stream);
            return std::unexpected("corrupt deflate stream");
        }
    }
    inflateEnd(&stream);
    // input now starts right after the deflate stream and must hold the trailer's CRC and length;
    // any bytes after those eight are not examined.
    if (input.size() < trailer_size) {
        return std::unexpected("unexpected end of file");
    }
    if (read_u32_le(input) != crc32_of(data) ||
        read_u32_le(input.substr(4)) != static_cast<std::uint32_t>(data.size())) {
        return std::unexpected("corrupt gzip stream does not have a matching checksum");
    }
    return data;
}

}  // namespace vemto_lib::compress
