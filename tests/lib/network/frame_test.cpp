/*
 * Tests length-prefixed framing on an in-memory stream, where each frame is an 8-byte big-endian
 * length header followed by that many payload bytes. Sending is checked through the recorded write
 * sizes and bytes. Receiving is checked through the buffer sizes offered to reads, the boundary
 * between back-to-back frames, the inclusive size limit, the large-payload warning, and the errors
 * for streams that end, fail or refuse a write. The Frames fixture runs each framing coroutine to
 * completion on its own io_context and captures the protocol logger's lines for comparison.
 */
#include "vemto_lib/network/frame.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ssl/error.hpp>
#include <numeric>

#include "support/log_capture.hpp"
#include "support/memory_stream.hpp"
#include "support/run_awaitable.hpp"

namespace vemto_lib::network {
namespace {

using error::LibraryError;
using vemto_test::MemoryStream;
using vemto_test::run_awaitable;

// Bytes count up from 1 and wrap modulo 256, so a payload of 3 is {1, 2, 3} and the 256th byte is
// 0; shifted or dropped bytes then show in comparisons.
std::vector<std::uint8_t> payload_of(std::size_t size) {
    std::vector<std::uint8_t> payload(size);
    std::iota(payload.begin(), payload.end(), std::uint8_t{1});
    return payload;
}

// The announced length is kept apart from the payload, which lets tests build frames whose header
// promises more or fewer bytes than actually follow.
std::vector<std::uint8_t> frame_of(std::uint64_t announced,
                                   const std::vector<std::uint8_t>& payload) {
    const auto header = detail::frame_header(announced);
    std::vector<std::uint8_t> frame(header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Each test gets a fresh io_context and MemoryStream, and send and receive run one framing
// coroutine to completion on io and return its Result.
class Frames : public ::testing::Test {
  protected:
    // send and receive share the fixture's stream, so a test's later calls see what earlier calls
    // wrote or left unread.
    Result<void> send(const std::vector<std::uint8_t>& payload) {
        return run_awaitable(io, send_framed_bytes(stream, payload));
    }
    Result<std::vector<std::uint8_t>> receive(std::optional<std::uint64_t> limit = std::nullopt) {
        return run_awaitable(io, receive_framed_bytes(stream, limit));
    }

    asio::io_context io;
    MemoryStream stream{io.get_executor()};
    // Captured lines read as the level followed by the text, which is the form the log
    // expectations below compare.
    vemto_test::LogCapture log{"vemto_lib::network::protocol"};
};

TEST_F(Frames, SendsTheHeaderAloneThenThePayloadAsTheStreamTakesIt) {
    // Each case pairs a payload size with the writes expected: the 8-byte header as one write,
    // then the whole payload as one more, and no payload write at all when it is empty.
    const std::pair<std::size_t, std::vector<std::size_t>> cases[] = {
        {0, {8}}, {1, {8, 1}}, {1281, {8, 1281}}, {2560, {8, 2560}}, {50'000, {8, 50'000}},
    };
    for (const auto& [size, write_sizes] : cases) {
        // Clearing the recorded writes keeps each case's sizes and bytes from adding to the
        // previous case's.
        stream.writes.clear();
        const auto payload = payload_of(size);
        ASSERT_TRUE(send(payload));
        std::vector<std::size_t> sizes;
        for (const auto& write : stream.writes) {
            sizes.push_back(write.size());
        }
        EXPECT_EQ(sizes, write_sizes) << size;
        EXPECT_EQ(stream.written(), frame_of(size, payload)) << size;
    }
}

TEST_F(Frames, HeaderIsTheBigEndianLength) {
    // Big-endian puts the most significant byte first, so 0x0102030405060708 becomes the bytes 1
    // through 8 in order.
    EXPECT_EQ(detail::frame_header(0x0102030405060708), (FrameHeader{1, 2, 3, 4, 5, 6, 7, 8}));
    // Read back, 0x05 and 0x01 in the last two bytes give 5 × 256 + 1 = 1281.
    EXPECT_EQ(detail::frame_length(FrameHeader{0, 0, 0, 0, 0, 0, 0x05, 0x01}), 1281u);
}

TEST_F(Frames, ReceivesFramesInPiecesAndStopsAtTheirEnd) {
    const auto first = payload_of(2561);
    const auto second = payload_of(3);
    // Two frames are queued back to back, so the first receive must stop after 2561 payload bytes
    // and leave the second frame's header unread.
    stream.input = frame_of(first.size(), first);
    const auto next = frame_of(second.size(), second);
    stream.input.insert(stream.input.end(), next.begin(), next.end());
    stream.max_read = 1000;  // the peer's data arrives in smaller bits than a piece

    EXPECT_EQ(receive(), first);
    // read_sizes records the buffer size offered to each read; none may exceed piece_size,
    // whatever length the header announced.
    for (std::size_t offered : stream.read_sizes) {
        EXPECT_LE(offered, piece_size);
    }
    EXPECT_EQ(receive(), second);
    // A zero-length frame yields an empty payload rather than an error.
    const auto empty = frame_of(0, {});
    stream.input.insert(stream.input.end(), empty.begin(), empty.end());
    EXPECT_EQ(receive(), std::vector<std::uint8_t>{});
}

TEST_F(Frames, LimitAcceptsItsOwnLengthAndRefusesOneMoreUnread) {
    // The limit is inclusive: a payload of exactly handshake_size_limit bytes is accepted.
    const auto payload = payload_of(handshake_size_limit);
    stream.input = frame_of(payload.size(), payload);
    EXPECT_EQ(receive(handshake_size_limit), payload);

    MemoryStream fresh{io.get_executor()};
    // The header announces one byte over the limit, and the refusal comes from the header alone:
    // only its 8 bytes are offered to reads, and both the error and the log line give 4194305
    // against 4194304.
    fresh.input = frame_of(handshake_size_limit + 1, payload);
    auto refused = run_awaitable(io, receive_framed_bytes(fresh, handshake_size_limit));
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_library_error(refused.error()),
              "Requested message size of 4194305 with only 4194304 being allowed.");
    std::size_t offered = 0;
    for (std::size_t size : fresh.read_sizes) {
        offered += size;
    }
    EXPECT_EQ(offered, 8u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "error Client requested message size of 4194305, but only 4194304 "
                               "is allowed."});
}

TEST_F(Frames, WarnsAboutLargePayloadsAndReadsThem) {
    // Only a size strictly above large_payload_threshold warns: the threshold itself is read
    // silently, one more byte gives the single warning for 20971521, and both payloads are still
    // returned whole.
    for (std::uint64_t size : {large_payload_threshold, large_payload_threshold + 1}) {
        MemoryStream peer{io.get_executor()};
        const auto payload = payload_of(static_cast<std::size_t>(size));
        peer.input = frame_of(size, payload);
        EXPECT_EQ(run_awaitable(io, receive_framed_bytes(peer)), payload);
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "warning Client is sending a large payload: 20971521 bytes."});
}

TEST_F(Frames, ReportsStreamsThatEndOrFailWithinAFrame) {
    struct Case {
        std::vector<std::uint8_t> input;
        std::optional<std::error_code> read_error;
        std::string expected;
    };
    // Cases cover a header cut off after 3 of its 8 bytes and a frame announcing 5 bytes with only
    // 2 following, each also with a read error set on the stream. A truncated TLS stream is
    // reported exactly like a plain end of stream, while a connection reset keeps its own I/O
    // error text under the next-chunk context.
    const Case cases[] = {
        {{0, 0, 0}, std::nullopt, "I/O error while reading request size header:\nearly eof"},
        {frame_of(5, {1, 2}), std::nullopt, "Connection went away while receiving payload."},
        // A TLS peer that just closes its socket, without the closing alert.
        {{0, 0, 0},
         asio::ssl::error::stream_truncated,
         "I/O error while reading request size header:\nearly eof"},
        {frame_of(5, {1, 2}), asio::ssl::error::stream_truncated,
         "Connection went away while receiving payload."},
        {frame_of(5, {1, 2}), asio::error::connection_reset,
         "I/O error while reading next chunk:\n" +
             error::IoError::from_error_code(asio::error::connection_reset).display_text()},
        // A length no peer sends must neither claim memory nor end the program.
        {frame_of(std::uint64_t{1} << 62, {1, 2, 3}), std::nullopt,
         "Connection went away while receiving payload."},
    };
    // A fresh stream per case keeps unread input and the read error of one case out of the next.
    for (const auto& c : cases) {
        MemoryStream peer{io.get_executor()};
        peer.input = c.input;
        peer.read_error = c.read_error;
        auto received = run_awaitable(io, receive_framed_bytes(peer));
        ASSERT_FALSE(received);
        EXPECT_EQ(format_library_error(received.error()), c.expected);
    }
}

TEST_F(Frames, ReportsWritesThatFail) {
    // failing_write picks the failing write by index: 0 is the header write and 1 the payload
    // write, and each failure carries its own context in the Io error.
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "sending request size header"},
        {1, "sending payload chunk"},
    };
    for (const auto& [failing, context] : cases) {
        MemoryStream peer{io.get_executor()};
        peer.failing_write = failing;
        auto sent = run_awaitable(io, send_framed_bytes(peer, payload_of(3000)));
        ASSERT_FALSE(sent);
        ASSERT_TRUE(sent.error().is<LibraryError::Io>());
        EXPECT_EQ(std::get<LibraryError::Io>(sent.error().variant).context, context);
    }
}

}  // namespace
}  // namespace vemto_lib::network
