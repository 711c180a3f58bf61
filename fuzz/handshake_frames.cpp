// The bytes a peer sends before it has proved itself: the frame with the shared secret, read
// under the handshake's size limit, then, as a client reads the daemon's answer, the version frame
// without one. The input is the whole byte stream, handed over in pieces of the size that its
// first byte gives, so that frames also arrive split.

#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "support/memory_stream.hpp"
#include "support/run_awaitable.hpp"
#include "vemto_lib/network/frame.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vemto_fuzz::silence_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    asio::io_context io;
    vemto_test::MemoryStream stream(io.get_executor());
    stream.max_read = std::size_t{data[0]} + 1;
    stream.input.assign(data + 1, data + size);

    const auto secret = vemto_test::run_awaitable(
        io,
        vemto_lib::network::receive_framed_bytes(stream, vemto_lib::network::handshake_size_limit));
    if (!secret) {
        return 0;
    }
    if (secret->size() > vemto_lib::network::handshake_size_limit) {
        vemto_fuzz::finding("a secret frame longer than the handshake's limit was accepted");
    }
    (void)vemto_test::run_awaitable(io, vemto_lib::network::receive_framed_bytes(stream));
    return 0;
}
