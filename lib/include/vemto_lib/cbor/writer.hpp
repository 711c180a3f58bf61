#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vemto_lib::cbor {

// Bytes of the shortest head (initial byte and argument) for an argument.
constexpr std::size_t head_size(std::uint64_t argument) {
    return argument < 24            ? 1
           : argument <= 0xFF       ? 2
           : argument <= 0xFFFF     ? 3
           : argument <= 0xFFFFFFFF ? 5
                                    : 9;
}

// Writes CBOR items into a growing buffer: definite lengths only, no tags, and every integer and
// length in its shortest form.
class Writer {
  public:
    Writer() = default;
    // Writes from the start of `buffer`, into the room it already has: a buffer kept from an
    // earlier message spares the fresh pages that a new one of that size must be given.
    explicit Writer(std::vector<std::uint8_t> buffer) : buffer_(std::move(buffer)) {
        buffer_.clear();
    }

    // Room for `size` more bytes, so that writing a known amount never moves the buffer.
    void reserve(std::size_t size) { buffer_.reserve(buffer_.size() + size); }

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
    void append(const void* data, std::size_t size);

    std::vector<std::uint8_t> buffer_;
};

}  // namespace vemto_lib::cbor
