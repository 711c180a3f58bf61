#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vemto_lib/cbor/error.hpp"

namespace vemto_lib::cbor {

enum class ItemKind : std::uint8_t {
    unsigned_integer,
    negative_integer,  // the value is -1 - argument
    bytes,
    text,
    array,
    map,
    tag,
    boolean,  // argument 0 or 1
    null,
    undefined,
    simple,  // any other simple value; argument is its number
    floating,
    break_code,
};

// The head of one data item: what it is and its argument (integer value, length, tag number or
// simple value). The content of strings and containers follows it in the data.
struct Header {
    ItemKind kind = ItemKind::null;
    bool indefinite = false;
    std::uint64_t argument = 0;
    double float_value = 0;
    std::size_t offset = 0;
};

// A pull reader over one in-memory payload. It hands out one head at a time; typed decoding is
// built on it (decode.hpp). Containers count against a nesting budget when a decoder enters them.
class Reader {
  public:
    static constexpr std::size_t default_nesting_budget = 256;

    explicit Reader(std::span<const std::uint8_t> data,
                    std::size_t nesting_budget = default_nesting_budget)
        : data_(data), budget_(nesting_budget) {}

    std::size_t offset() const { return position_; }
    std::size_t remaining() const { return data_.size() - position_; }

    DecodeResult<Header> read_header();
    DecodeResult<Header> peek_header();

    // The next `length` raw bytes, e.g. the content of a definite string.
    DecodeResult<std::span<const std::uint8_t>> read_raw(std::uint64_t length);

    // The content of a definite text string whose head was just read, checked to be UTF-8.
    DecodeResult<std::string_view> read_definite_text(const Header& head);
    // The content of a definite byte string whose head was just read.
    DecodeResult<std::string_view> read_definite_bytes(const Header& head);

    // Appends the content of a string (definite or in chunks) whose head was just read; text is
    // checked to be UTF-8.
    DecodeResult<void> append_string(const Header& head, std::string& out);

    // One nesting level is taken when a decoder enters a container and given back when it is done.
    DecodeResult<void> enter();
    void leave() { ++budget_; }

    // Skips one whole item, or the rest of the item whose head was just read. Iterative, so an item
    // nested millions of levels deep is skipped as well; the nesting budget does not apply.
    DecodeResult<void> skip();
    DecodeResult<void> skip_rest(const Header& head);

  private:
    DecodeResult<std::uint64_t> read_argument(std::uint8_t info, std::size_t offset);
    DecodeResult<void> skip_string_content(const Header& head);

    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
    std::size_t budget_;
};

}  // namespace vemto_lib::cbor
