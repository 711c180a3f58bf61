#include "vemto_lib/cbor/writer.hpp"

namespace vemto_lib::cbor {

void Writer::head(std::uint8_t major, std::uint64_t argument) {
    const auto initial = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) {
        buffer_.push_back(initial | static_cast<std::uint8_t>(argument));
        return;
    }
    std::uint8_t info = 27;
    std::size_t width = 8;
    if (argument <= 0xFF) {
        info = 24;
        width = 1;
    } else if (argument <= 0xFFFF) {
        info = 25;
        width = 2;
    } else if (argument <= 0xFFFFFFFF) {
        info = 26;
        width = 4;
    }
    std::uint8_t encoded[9];
    encoded[0] = initial | info;
    for (std::size_t i = 0; i < width; ++i) {
        encoded[width - i] = static_cast<std::uint8_t>(argument >> (8 * i));
    }
    buffer_.insert(buffer_.end(), encoded, encoded + width + 1);
}

void Writer::signed_integer(std::int64_t value) {
    if (value >= 0) {
        head(0, static_cast<std::uint64_t>(value));
    } else {
        head(1, static_cast<std::uint64_t>(-1 - value));
    }
}

void Writer::text(std::string_view value) {
    head(3, value.size());
    buffer_.insert(buffer_.end(), value.begin(), value.end());
}

void Writer::bytes(std::span<const std::uint8_t> value) {
    head(2, value.size());
    buffer_.insert(buffer_.end(), value.begin(), value.end());
}

}  // namespace vemto_lib::cbor
