// A request frame's payload as a client sends it after the handshake: decoding either gives a
// request, whose debug form the daemon logs, or an error, whose text goes into a log line or back
// to the client.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "vemto_lib/network/protocol.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vemto_fuzz::silence_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto request =
        vemto_lib::network::decode_request_frame(std::vector<std::uint8_t>(data, data + size));
    if (request) {
        (void)vemto_lib::message::debug_client_request(*request);
    } else {
        (void)vemto_lib::error::debug_library_error(request.error());
        (void)vemto_lib::error::display_text(request.error());
    }
    return 0;
}
