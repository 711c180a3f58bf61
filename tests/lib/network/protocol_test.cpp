/*
 * Tests the request and response layer above framing: a request is a CBOR payload decoded into
 * ClientRequest, and a response is encoded and sent as a single frame. Receiving tells an empty
 * payload, valid CBOR that matches no known request, and bytes that fail to decode apart, and a
 * nesting budget decides between the last two. Sending encodes before writing, so a failed
 * encoding writes nothing, and encode_status_frame must give the same bytes as a Status response
 * built from the state. A last test runs both sides over a connected Unix socket pair.
 */
#include "vemto_lib/network/protocol.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>

#include "support/cbor_builder.hpp"
#include "support/log_capture.hpp"
#include "support/memory_stream.hpp"
#include "support/run_awaitable.hpp"
#include "vemto_lib/cbor/debug.hpp"
#include "vemto_lib/cbor/decode.hpp"
#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::network {
namespace {

namespace build = vemto_test::cbor;
using error::LibraryError;
using message::DaemonResponse;
using vemto_test::MemoryStream;
using vemto_test::run_awaitable;

class Protocol : public ::testing::Test {
  protected:
    // Wraps the CBOR bytes in a frame whose header announces their exact length and replays it on
    // a fresh stream, so each call decodes just that one payload.
    Result<message::ClientRequest> receive(const build::Item& payload) {
        MemoryStream peer{io.get_executor()};
        const auto header = detail::frame_header(payload.bytes.size());
        peer.input.assign(header.begin(), header.end());
        peer.input.insert(peer.input.end(), payload.bytes.begin(), payload.bytes.end());
        return run_awaitable(io, receive_request(peer));
    }

    asio::io_context io;
    // Captures the same logger the framing code uses, so frame warnings and message debug lines
    // land in one list.
    vemto_test::LogCapture log{"vemto_lib::network::protocol"};
};

TEST_F(Protocol, ReceivesARequestAndLogsIt) {
    auto request = receive(build::sequence({"Status", build::hex("ff")}));
    ASSERT_TRUE(request);
    EXPECT_TRUE(std::holds_alternative<message::ClientRequest::Status>(request->variant));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"debug Received message: Status"});
}

TEST_F(Protocol, TellsMalformedFromUnexpectedPayloads) {
    // Each case pairs a payload with the full error text. Variants that are unknown or wrongly
    // shaped but still valid CBOR are reported as unexpected, with the decoded value's debug text
    // appended, while bytes that end early or break the format are reported as failing to
    // deserialize.
    const std::pair<build::Item, std::string> cases[] = {
        {build::Item(), "Got an empty payload"},
        {build::map({{"Unknown", 1}}),
         "Got unexpected but valid message. Are you up-to-date?:\n" +
             format::debug_text(*cbor::decode_value(build::map({{"Unknown", 1}}).bytes), true)},
        {build::map({{"Add", build::map({})}}),
         "Got unexpected but valid message. Are you up-to-date?:\n" +
             format::debug_text(*cbor::decode_value(build::map({{"Add", build::map({})}}).bytes),
                                true)},
        {build::hex("a1 63 41 64"),
         "Couldn't deserialize message:\n"
         R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))"},
        // The first error is reported, not the generic decoding's.
        {build::map({{"Add", build::hex("1c")}}), "Couldn't deserialize message:\nSyntax(5)"},
        {build::map({{"Add", build::nested_arrays(257, 0)}}),
         "Couldn't deserialize message:\nSemantic(None, \"invalid type: sequence, expected map\")"},
    };
    for (const auto& [payload, text] : cases) {
        auto request = receive(payload);
        ASSERT_FALSE(request);
        EXPECT_EQ(format_library_error(request.error()), text);
    }
    // No case logs anything; a payload that fails is reported only through the result.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Protocol, NestingBudgetDecidesBetweenUnexpectedAndMalformed) {
    // 255 arrays inside the one-entry envelope map use 256 levels.
    auto within = receive(build::map({{"Add", build::nested_arrays(255, 0)}}));
    ASSERT_FALSE(within);
    EXPECT_TRUE(within.error().is<LibraryError::UnexpectedPayload>());
    // One more array crosses the 256-level budget, so the same shape turns from an unexpected
    // payload into a deserialization error.
    auto beyond = receive(build::map({{"Add", build::nested_arrays(256, 0)}}));
    ASSERT_FALSE(beyond);
    EXPECT_TRUE(beyond.error().is<LibraryError::MessageDeserialization>());
    // Without the envelope map the same budget allows 256 bare arrays and refuses 257.
    EXPECT_TRUE(
        receive(build::nested_arrays(256, 0)).error().is<LibraryError::UnexpectedPayload>());
    EXPECT_TRUE(
        receive(build::nested_arrays(257, 0)).error().is<LibraryError::MessageDeserialization>());
}

TEST_F(Protocol, SendsAResponseAsOneFrameAfterLoggingIt) {
    MemoryStream peer{io.get_executor()};
    ASSERT_TRUE(
        run_awaitable(io, send_response_message(peer, message::create_success_response("ok"))));
    const auto payload = build::map({{"Success", "ok"}}).bytes;
    // The header is big-endian, so a payload shorter than 256 bytes has its whole length in the
    // last of the 8 header bytes, with zeros before it.
    auto expected = std::vector<std::uint8_t>(8, 0);
    expected[7] = static_cast<std::uint8_t>(payload.size());
    expected.insert(expected.end(), payload.begin(), payload.end());
    // written() holds the header and payload together, showing that the response went out as one
    // frame.
    EXPECT_EQ(peer.written(), expected);
    EXPECT_EQ(log.lines(), std::vector<std::string>{R"(debug Sending message: Success("ok"))"});
}

TEST_F(Protocol, WritesNothingForAResponseThatCannotBeEncoded) {
    MemoryStream peer{io.get_executor()};
    // The path holds the byte 0xff, which is not valid UTF-8, so encoding this Edit response
    // fails.
    DaemonResponse response{DaemonResponse::Edit{{{1, "ls", "/\xff", {}, 0}}}};
    auto sent = run_awaitable(io, send_response_message(peer, response));
    ASSERT_FALSE(sent);
    EXPECT_EQ(format_library_error(sent.error()),
              "Couldn't serialize message:\nValue(\"path contains invalid UTF-8 characters\")");
    // Nothing reaches the stream when encoding fails, so the peer never gets a header without its
    // payload.
    EXPECT_TRUE(peer.writes.empty());
    // Exactly one log line is still produced for the failed send.
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(Protocol, EncodesAKeptStateAsAStatusAnswerAfterLoggingIt) {
    task::State state;
    state.groups.emplace("default", task::Group{});
    const DaemonResponse copied{DaemonResponse::Status{state}};
    // encode_status_frame works on the state as it stands and must give the same bytes and the
    // same debug log line as encoding a Status response built from it.
    auto encoded = encode_status_frame(state);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, message::encode_daemon_response(copied).value());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"debug Sending message: " +
                                                    message::debug_daemon_response(copied)});

    task::Task task;
    task.path = "/\xff";
    // A task whose path holds an invalid UTF-8 byte makes the whole status fail to encode, with
    // the same error text as a direct response.
    state.tasks.emplace(0, task);
    auto refused = encode_status_frame(state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_library_error(refused.error()),
              "Couldn't serialize message:\nValue(\"path contains invalid UTF-8 characters\")");
}

TEST_F(Protocol, WorksOverARealSocketPair) {
    asio::local::stream_protocol::socket client(io);
    asio::local::stream_protocol::socket daemon(io);
    // connect_pair links the two local stream sockets, so what one side writes the other reads
    // through a real kernel socket.
    asio::local::connect_pair(client, daemon);
    const auto request = build::Item("Status").bytes;
    // The client side sends a bare "Status" request as one frame, then waits for the answer frame
    // on the same socket.
    auto exchange = [&]() -> asio::awaitable<Result<std::vector<std::uint8_t>>> {
        if (auto sent = co_await send_framed_bytes(client, request); !sent) {
            co_return std::unexpected(sent.error());
        }
        co_return co_await receive_framed_bytes(client);
    };
    // The daemon side runs detached on the same io_context, so it makes progress while
    // run_awaitable drives the client exchange.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto received = co_await receive_request(daemon);
            EXPECT_TRUE(received);
            // A 5000-character answer makes the response frame far larger than the small payloads
            // in the other tests.
            auto answer = message::create_success_response(std::string(5000, 'x'));
            EXPECT_TRUE(co_await send_response_message(daemon, std::move(answer)));
        },
        asio::detached);
    auto answer = run_awaitable(io, exchange());
    ASSERT_TRUE(answer);
    // receive_framed_bytes strips the header, so the client must end up with exactly the encoded
    // response bytes.
    EXPECT_EQ(*answer, *message::encode_daemon_response(
                           message::create_success_response(std::string(5000, 'x'))));
}

}  // namespace
}  // namespace vemto_lib::network
