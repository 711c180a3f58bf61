#pragma once

// Frames: an 8-byte big-endian payload length, then the payload. Every byte after the TLS handshake
// travels in frames, read in pieces of at most `piece_size` bytes. The operations work on any
// asio stream with async_read_some and async_write_some and keep no state between calls.

#include <algorithm>
#include <array>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "vemto_lib/error/library_error.hpp"

namespace vemto_lib::network {

// The most one read of payload asks for. Each read costs a round through the TLS layer and the
// event loop whatever it yields, so small reads made a large answer slow to take in.
inline constexpr std::size_t piece_size = 65536;
// Longer payloads are logged as a warning, and still read.
inline constexpr std::uint64_t large_payload_threshold = 20'971'520;
// The limit for the shared secret of the handshake; requests have none.
inline constexpr std::uint64_t handshake_size_limit = 4'194'304;
// Room reserved before any payload arrives; beyond it the buffer grows with the received bytes, so
// a length that no peer really sends cannot claim memory.
inline constexpr std::size_t payload_reservation_cap = 1 << 20;

using FrameHeader = std::array<std::uint8_t, 8>;

namespace detail {

FrameHeader frame_header(std::uint64_t length);
std::uint64_t frame_length(const FrameHeader& header);
error::LibraryError io_error(std::string_view context, std::error_code code);
error::LibraryError header_read_error(std::error_code code);
error::LibraryError piece_read_error(std::error_code code);
// Refuses a length above the limit and warns about a large one.
Result<void> check_announced_length(std::uint64_t length, std::optional<std::uint64_t> limit);

}  // namespace detail

template <class Stream>
asio::awaitable<Result<void>> send_framed_bytes(Stream& stream,
                                                std::span<const std::uint8_t> payload) {
    const FrameHeader header = detail::frame_header(payload.size());
    std::error_code code;
    co_await asio::async_write(stream, asio::buffer(header),
                               asio::redirect_error(asio::use_awaitable, code));
    if (code) {
        co_return std::unexpected(detail::io_error("sending request size header", code));
    }
    // The payload goes in as few writes as the stream takes: on TLS each write is a record and
    // a system call, so writing it piece by piece made a large answer cost thousands of both. The
    // peer reads the same bytes either way.
    if (!payload.empty()) {
        co_await asio::async_write(stream, asio::buffer(payload.data(), payload.size()),
                                   asio::redirect_error(asio::use_awaitable, code));
        if (code) {
            co_return std::unexpected(detail::io_error("sending payload chunk", code));
        }
    }
    // asio streams hand every write on at once, so there is nothing to flush.
    co_return Result<void>{};
}

// Reads one frame; with a limit, a longer announced payload is refused before any of it is read.
template <class Stream>
asio::awaitable<Result<std::vector<std::uint8_t>>> receive_framed_bytes(
    Stream& stream, std::optional<std::uint64_t> limit = std::nullopt) {
    FrameHeader header{};
    std::error_code code;
    co_await asio::async_read(stream, asio::buffer(header),
                              asio::redirect_error(asio::use_awaitable, code));
    if (code) {
        co_return std::unexpected(detail::header_read_error(code));
    }
    const std::uint64_t length = detail::frame_length(header);
    if (auto accepted = detail::check_announced_length(length, limit); !accepted) {
        co_return std::unexpected(std::move(accepted).error());
    }
    std::vector<std::uint8_t> payload;
    // A frame read under a limit comes from a peer that has not proved itself yet (the handshake's
    // secret): nothing is reserved ahead of the bytes it really sends.
    if (!limit) {
        payload.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(length, payload_reservation_cap)));
    }
    while (payload.size() < length) {
        const std::size_t received = payload.size();
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, length - received));
        payload.resize(received + piece);
        const std::size_t read =
            co_await stream.async_read_some(asio::buffer(payload.data() + received, piece),
                                            asio::redirect_error(asio::use_awaitable, code));
        payload.resize(received + (code ? 0 : read));
        if (code || read == 0) {
            co_return std::unexpected(detail::piece_read_error(code));
        }
    }
    co_return payload;
}

}  // namespace vemto_lib::network
