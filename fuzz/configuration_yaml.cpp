// The configuration file, read at every start. A configuration it accepts must come back
// unchanged through the writer, since the daemon writes the file it then reads.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "vemto_lib/settings/configuration.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vemto_fuzz::silence_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    const auto configuration = vemto_lib::settings::parse_configuration_document(input);
    if (!configuration) {
        return 0;
    }
    const auto written = vemto_lib::settings::write_configuration(*configuration);
    if (!written) {
        // Only a text that is not valid UTF-8 fails, and such a text can only have come from a
        // UTF-16 document with a lone surrogate, which the reader refuses.
        vemto_fuzz::finding("an accepted configuration could not be written");
    }
    std::istringstream again(*written);
    const auto reread = vemto_lib::settings::parse_configuration_document(again);
    if (!reread || *reread != *configuration) {
        vemto_fuzz::finding("a written configuration did not read back the same");
    }
    return 0;
}
