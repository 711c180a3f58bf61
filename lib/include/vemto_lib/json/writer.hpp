#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Appending JSON tokens straight into a text buffer; the caller writes the punctuation.
namespace vemto_lib::json {

// Runs `write(at)`, which writes at most `max_size` bytes from `at` and returns their end, on
// room at the end of `out`: the bytes go into the buffer once, with no temporary and no call
// into the string's out-of-line append.
template <typename Write>
void append_written(std::string& out, std::size_t max_size, Write&& write) {
    const std::size_t size = out.size();
    out.resize_and_overwrite(size + max_size, [&](char* data, std::size_t) {
        return static_cast<std::size_t>(write(data + size) - data);
    });
}

// Text that is already JSON, such as punctuation together with a constant key.
inline void append_raw(std::string& out, std::string_view json) {
    append_written(out, json.size(), [json](char* at) {
        std::memcpy(at, json.data(), json.size());
        return at + json.size();
    });
}

// `"key":` for a key that needs no escaping, such as a record's field name.
inline void append_key(std::string& out, std::string_view key) {
    append_written(out, key.size() + 3, [key](char* at) {
        *at = '"';
        std::memcpy(at + 1, key.data(), key.size());
        at += key.size() + 1;
        *at++ = '"';
        *at++ = ':';
        return at;
    });
}

// A quoted JSON string: quotation mark and backslash escaped, the control characters with their
// short escapes (\b \t \n \f \r) or \u00xx in lower case, every other byte unchanged.
void append_string(std::string& out, std::string_view text);

namespace detail {
template <typename Integer>
void append_integer(std::string& out, Integer value) {
    constexpr std::size_t max_size = 20;  // the digits of any 64-bit value, or 19 and a sign
    append_written(out, max_size,
                   [value](char* at) { return std::to_chars(at, at + max_size, value).ptr; });
}
}  // namespace detail

inline void append_unsigned(std::string& out, std::uint64_t value) {
    detail::append_integer(out, value);
}

inline void append_signed(std::string& out, std::int64_t value) {
    detail::append_integer(out, value);
}

}  // namespace vemto_lib::json
