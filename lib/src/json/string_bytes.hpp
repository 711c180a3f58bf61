#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

// The bytes that end a plain run of JSON string text, for the writer (they must be escaped) and
// the reader (they close the string or start an escape, or are not allowed).
namespace vemto_lib::json {

// A control character, a quotation mark or a backslash.
constexpr bool is_special_string_byte(char byte) {
    return static_cast<unsigned char>(byte) < 0x20 || byte == '"' || byte == '\\';
}

// Whether any of the eight bytes may be special; never false when one is.
constexpr bool may_hold_special_string_byte(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    const std::uint64_t quotes = word ^ (ones * '"');
    const std::uint64_t backslashes = word ^ (ones * '\\');
    const std::uint64_t below_space = (word - ones * 0x20) & ~word;
    const std::uint64_t quote_found = (quotes - ones) & ~quotes;
    const std::uint64_t backslash_found = (backslashes - ones) & ~backslashes;
    return ((below_space | quote_found | backslash_found) & high_bits) != 0;
}

// The index of the first special byte at or after `from`, or text.size() when there is none.
// Most text has none: it is skipped eight bytes at a time, and a shorter end as the text's last
// eight bytes.
inline std::size_t find_special_string_byte(std::string_view text, std::size_t from) {
    const auto may_hold_special_at = [text](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        return may_hold_special_string_byte(word);
    };
    while (text.size() - from >= 8) {
        if (may_hold_special_at(from)) {
            break;
        }
        from += 8;
    }
    if (from < text.size() && text.size() >= 8 && text.size() - from < 8 &&
        !may_hold_special_at(text.size() - 8)) {
        return text.size();
    }
    while (from < text.size() && !is_special_string_byte(text[from])) {
        ++from;
    }
    return from;
}

}  // namespace vemto_lib::json
