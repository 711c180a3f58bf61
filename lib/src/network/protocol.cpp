/*
 * Converts between wire payloads and messages. decode_request_frame turns a received payload into
 * a ClientRequest. The two encode functions turn a response, or a state sent as a status answer,
 * into CBOR bytes. Debug text is built only when the protocol logger is at debug level, and failed
 * encodings become MessageSerialization errors.
 */
#include "vemto_lib/network/protocol.hpp"

#include "vemto_lib/cbor/decode.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto_lib::network {

using error::LibraryError;

namespace {

constexpr std::string_view log_target = "vemto_lib::network::protocol";

// Logs the answer's debug text (made only when DEBUG is on), then encodes it.
template <class DebugText, class Encode>
Result<std::vector<std::uint8_t>> logged_encoding(DebugText&& debug_text, Encode&& encode) {
    const auto log = logging::logger_for(log_target);
    // The debug text comes from a callable, so a large state is formatted only when it will be
    // logged.
    if (log->should_log(spdlog::level::debug)) {
        log->debug("Sending message: {}", debug_text());
    }
    auto encoded = encode();
    if (!encoded) {
        return std::unexpected(
            LibraryError::MessageSerialization{cbor::error_text(encoded.error())});
    }
    return std::move(*encoded);
}

}  // namespace

Result<message::ClientRequest> decode_request_frame(std::vector<std::uint8_t> payload) {
    if (payload.empty()) {
        return std::unexpected(LibraryError::EmptyPayload{});
    }
    auto request = message::decode_client_request(payload);
    if (!request) {
        // Well-formed CBOR of an unknown shape points at a client of another version.
        if (cbor::check_value(payload)) {
            // The payload moves into the error, so the bytes that could not be understood stay
            // available.
            return std::unexpected(LibraryError::UnexpectedPayload{std::move(payload)});
        }
        return std::unexpected(
            LibraryError::MessageDeserialization{cbor::error_text(request.error())});
    }
    const auto log = logging::logger_for(log_target);
    if (log->should_log(spdlog::level::debug)) {
        log->debug("Received message: {}", message::debug_client_request(*request));
    }
    return std::move(*request);
}

Result<std::vector<std::uint8_t>> encode_response_frame(message::DaemonResponse response) {
    return logged_encoding([&] { return message::debug_daemon_response(response); },
                           [&] { return message::encode_daemon_response(response); });
}

Result<std::vector<std::uint8_t>> encode_status_frame(const task::State& state,
                                                      std::vector<std::uint8_t> buffer) {
    // The caller's buffer is passed on to the encoder, which reserves room in it from the state's
    // size hint.
    return logged_encoding(
        [&] { return message::debug_status_response(state); },
        [&] { return message::encode_status_response(state, std::move(buffer)); });
}

}  // namespace vemto_lib::network
