#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vemto_lib::cbor {

// Writes CBOR items into a growing buffer: definite lengths only, no tags, and every integer and
// length in its shortest form.
class Writer {
public:
    void unsigned_integer(std::uint64_t value) { head(0, value); }
    // Zero and positive values as unsigned integers, negative ones as major type 1.
    void signed_integer(std::int64_t value);
    void text(std::string_view value);
    void bytes(std::span<const std::uint8_t> value);
    void array(std::uint64_t length) { head(4, length); }
    void map(std::uint64_t length) { head(5, length); }
    void boolean(bool value) { buffer_.push_back(value ? 0xF5 : 0xF4); }
    void null() { buffer_.push_back(0xF6); }

    const std::vector<std::uint8_t>& buffer() const { return buffer_; }
    std::vector<std::uint8_t> take() { return std::move(buffer_); }

private:
    void head(std::uint8_t major, std::uint64_t argument);

    std::vector<std::uint8_t> buffer_;
};

}  // namespace vemto_lib::cbor
