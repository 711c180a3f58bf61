// The state file the daemon restores at start-up. Its reader only sees valid UTF-8 (anything else
// is refused before), and a state it accepts must come back unchanged through the writer, since
// the daemon saves what it restored.

#include "vemto_lib/state_file/state_json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "vemto_lib/text/utf8.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vemto_fuzz::silence_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!vemto_lib::text::is_valid_utf8(text)) {
        return -1;
    }
    const auto state = vemto_lib::state_file::read_state_json(text);
    if (!state) {
        (void)vemto_lib::json::format_read_error(state.error());
        return 0;
    }
    const auto written = vemto_lib::state_file::write_state_json(*state);
    if (!written) {
        vemto_fuzz::finding("a restored state could not be written");
    }
    const auto reread = vemto_lib::state_file::read_state_json(*written);
    if (!reread || *reread != *state) {
        vemto_fuzz::finding("a written state did not read back the same");
    }
    return 0;
}
