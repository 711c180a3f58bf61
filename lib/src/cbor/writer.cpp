/*
 * Builds CBOR encodings in buffer_ by appending, for each value, a head holding the major type and
 * argument, followed by any raw payload bytes.
 */
#include "vemto_lib/cbor/writer.hpp"

namespace vemto_lib::cbor {

// head_size gives the total head length. A length of 1 means the argument fits in the initial
// byte; otherwise width = size - 1 bytes follow, highest byte first, and info_of_width maps widths
// 1, 2, 4 and 8 to info 24 to 27. If head_size returns 3, major 0 with argument 500 becomes 0x19
// 0x01 0xF4.
void Writer::head(std::uint8_t major, std::uint64_t argument) {
    const auto initial = static_cast<std::uint8_t>(major << 5);
    const std::size_t size = head_size(argument);
    if (size == 1) {
        buffer_.push_back(initial | static_cast<std::uint8_t>(argument));
        return;
    }
    static constexpr std::uint8_t info_of_width[] = {0, 24, 25, 0, 26, 0, 0, 0, 27};
    const std::size_t width = size - 1;
    std::uint8_t encoded[9];
    encoded[0] = initial | info_of_width[width];
    for (std::size_t i = 0; i < width; ++i) {
        encoded[width - i] = static_cast<std::uint8_t>(argument >> (8 * i));
    }
    append(encoded, size);
}

void Writer::signed_integer(std::int64_t value) {
    if (value >= 0) {
        head(0, static_cast<std::uint64_t>(value));
    } else {
        // Negative values store -1 - value, so -1 becomes argument 0 and INT64_MIN becomes
        // INT64_MAX, with no overflow.
        head(1, static_cast<std::uint64_t>(-1 - value));
    }
}

// The length is counted in bytes, and the content is written as given, with no UTF-8 check.
void Writer::text(std::string_view value) {
    head(3, value.size());
    append(value.data(), value.size());
}

void Writer::bytes(std::span<const std::uint8_t> value) {
    head(2, value.size());
    append(value.data(), value.size());
}

void Writer::append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
}

}  // namespace vemto_lib::cbor
