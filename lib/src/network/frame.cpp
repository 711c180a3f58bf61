/*
 * Handles length-prefixed frames: frame_header writes a payload length as a big-endian header, and
 * frame_length reads it back. The error helpers turn failed reads into library errors, and they
 * tell a stream that ended early apart from other I/O failures. check_announced_length refuses or
 * flags a length before any payload is read.
 */
#include "vemto_lib/network/frame.hpp"

#include <asio/ssl/error.hpp>

#include "vemto_lib/logging/logger.hpp"

namespace vemto_lib::network::detail {

using error::IoError;
using error::LibraryError;

namespace {

constexpr std::string_view log_target = "vemto_lib::network::protocol";

// A TLS peer that closes its connection without a closing alert ends the stream all the same.
bool is_end_of_stream(std::error_code code) {
    return code == asio::error::eof || code == asio::ssl::error::stream_truncated;
}

}  // namespace

FrameHeader frame_header(std::uint64_t length) {
    FrameHeader header;
    for (std::size_t i = 0; i < header.size(); ++i) {
        // The highest byte comes first: for a header of eight bytes, a length of 258 becomes
        // 0,0,0,0,0,0,1,2.
        header[i] = static_cast<std::uint8_t>(length >> (8 * (header.size() - 1 - i)));
    }
    return header;
}

std::uint64_t frame_length(const FrameHeader& header) {
    std::uint64_t length = 0;
    for (std::uint8_t byte : header) {
        // Each byte shifts the earlier ones up, so the bytes 0,…,1,2 give (1 << 8) | 2 = 258.
        length = (length << 8) | byte;
    }
    return length;
}

LibraryError io_error(std::string_view context, std::error_code code) {
    return LibraryError::Io{std::string(context), IoError::from_error_code(code)};
}

LibraryError header_read_error(std::error_code code) {
    if (is_end_of_stream(code)) {
        return LibraryError::Io{"reading request size header",
                                IoError::from_kind(IoError::Kind::UnexpectedEof, "early eof")};
    }
    return io_error("reading request size header", code);
}

LibraryError piece_read_error(std::error_code code) {
    // A call with no error code at all is reported as the connection going away, the same as an
    // end of stream.
    if (!code || is_end_of_stream(code)) {
        return LibraryError::Connection{"Connection went away while receiving payload."};
    }
    return io_error("reading next chunk", code);
}

Result<void> check_announced_length(std::uint64_t length, std::optional<std::uint64_t> limit) {
    if (limit && length > *limit) {
        logging::logger_for(log_target)
            ->error("Client requested message size of {}, but only {} is allowed.", length, *limit);
        return std::unexpected(LibraryError::MessageTooBig{length, *limit});
    }
    // A length over the limit was refused above. A length under the limit but above
    // large_payload_threshold is still accepted, and it is only logged as a warning.
    if (length > large_payload_threshold) {
        logging::logger_for(log_target)
            ->warn("Client is sending a large payload: {} bytes.", length);
    }
    return {};
}

}  // namespace vemto_lib::network::detail
