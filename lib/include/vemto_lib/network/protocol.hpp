#pragma once

// Requests and responses over frames: one CBOR item per frame.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <vector>

#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/message/request.hpp"
#include "vemto_lib/message/response.hpp"
#include "vemto_lib/network/frame.hpp"
#include "vemto_lib/task/state.hpp"

namespace vemto_lib::network {

// A received frame as a request: an empty payload, well-formed CBOR that is no request, and
// malformed CBOR each give their own error; the payload goes into the error for well-formed CBOR.
// Logs the request at DEBUG.
Result<message::ClientRequest> decode_request_frame(std::vector<std::uint8_t> payload);

// Logs the response at DEBUG, then encodes it; the response is released either way.
Result<std::vector<std::uint8_t>> encode_response_frame(message::DaemonResponse response);

// The same for a Status answer about `state`, which is only read: the caller may encode it while
// it holds the state, instead of answering with a copy. Written into `buffer`'s room.
Result<std::vector<std::uint8_t>> encode_status_frame(const task::State& state,
                                                      std::vector<std::uint8_t> buffer = {});

template <class Stream>
asio::awaitable<Result<message::ClientRequest>> receive_request(Stream& stream) {
    auto payload = co_await receive_framed_bytes(stream);
    if (!payload) {
        co_return std::unexpected(std::move(payload).error());
    }
    co_return decode_request_frame(std::move(*payload));
}

template <class Stream>
asio::awaitable<Result<void>> send_response_message(Stream& stream,
                                                    message::DaemonResponse response) {
    auto encoded = encode_response_frame(std::move(response));
    if (!encoded) {
        co_return std::unexpected(std::move(encoded).error());
    }
    co_return co_await send_framed_bytes(stream, *encoded);
}

}  // namespace vemto_lib::network
