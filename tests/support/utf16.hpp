#pragma once

#include <string>

namespace vemto_test {

// The bytes of a UTF-16 text in the chosen byte order; a byte-order mark is written only when the
// text starts with U+FEFF.
inline std::string utf16_bytes(const std::u16string& text, bool big_endian) {
    std::string bytes;
    for (char16_t unit : text) {
        char high = static_cast<char>(unit >> 8);
        char low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

}  // namespace vemto_test
